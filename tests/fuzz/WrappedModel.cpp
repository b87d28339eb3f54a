// The model that a proxy under fuzzing may load: a plain gain, with a message and output
// parameters, so the proxy's forwarding, records and read-backs all have something to carry.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Wrapped {
  double gain = 1.0;
  char out[64];
};

}  // namespace

extern "C" {

long AMI_Init(double* impulse, long rows, long aggressors, double, double, char* params,
              char** paramsOut, void** handle, char** msg) {
  static char text[] = "wrapped: gain model ready\n";
  Wrapped* w = static_cast<Wrapped*>(*handle);
  if (!w) w = new Wrapped();
  // A moderate gain only: what the proxy hands on must come from the library under test.
  const char* at = params ? std::strstr(params, "(gain ") : nullptr;
  const double gain = at ? std::strtod(at + 6, nullptr) : 1.0;
  if (std::isfinite(gain) && std::fabs(gain) <= 1e3) w->gain = gain;
  if (impulse && rows > 0 && aggressors >= 0)
    for (long k = 0; k < rows * (aggressors + 1); ++k) impulse[k] *= w->gain;
  std::snprintf(w->out, sizeof w->out, "(wrapped (gain %g))", w->gain);
  if (paramsOut) *paramsOut = w->out;
  if (msg) *msg = text;
  *handle = w;
  return 1;
}

long AMI_GetWave(double* wave, long size, double* clocks, char** paramsOut, void* handle) {
  Wrapped* w = static_cast<Wrapped*>(handle);
  if (!w) return 0;
  for (long k = 0; wave && k < size; ++k) wave[k] *= w->gain;
  if (clocks) clocks[0] = -1.0;
  if (paramsOut) *paramsOut = w->out;
  return 1;
}

long AMI_Close(void* handle) {
  delete static_cast<Wrapped*>(handle);
  return 1;
}

}  // extern "C"
