// The model that a proxy under fuzzing may load: a plain gain, with a message and output
// parameters, so the proxy's forwarding, records and read-backs all have something to carry.
// "(bad <what>)" makes it misbehave as a wrapped library may, for the proxy to refuse: nan
// (a NaN in the impulse), past (8 values past the impulse), wave_nan, wave_past (the same in
// AMI_GetWave), clocks (wave_size + 8 clock times with no -1), msg (control characters).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Wrapped {
  double gain = 1.0;
  char bad[16] = "";
  char out[64];
};

bool is(const Wrapped* w, const char* what) { return std::strcmp(w->bad, what) == 0; }

}  // namespace

extern "C" {

long AMI_Init(double* impulse, long rows, long aggressors, double, double, char* params,
              char** paramsOut, void** handle, char** msg) {
  static char text[] = "wrapped: gain model ready\n";
  static char controls[] = "wrapped: \x1b[31mred\x1b[0m\a ready\rover\n";
  Wrapped* w = static_cast<Wrapped*>(*handle);
  if (!w) w = new Wrapped();
  // A moderate gain only: what the proxy hands on must come from the library under test.
  const char* at = params ? std::strstr(params, "(gain ") : nullptr;
  const double gain = at ? std::strtod(at + 6, nullptr) : 1.0;
  if (std::isfinite(gain) && std::fabs(gain) <= 1e3) w->gain = gain;
  const char* bad = params ? std::strstr(params, "(bad ") : nullptr;
  if (bad) std::sscanf(bad + 5, "%15[a-z_]", w->bad);
  const long n = rows > 0 && aggressors >= 0 ? rows * (aggressors + 1) : 0;
  if (impulse) {
    for (long k = 0; k < n; ++k) impulse[k] *= w->gain;
    if (is(w, "nan") && n > 0) impulse[0] = std::nan("");
    if (is(w, "past"))
      for (long k = 0; k < 8; ++k) impulse[n + k] = 1.0;
  }
  std::snprintf(w->out, sizeof w->out, "(wrapped (gain %g))", w->gain);
  if (paramsOut) *paramsOut = w->out;
  if (msg) *msg = is(w, "msg") ? controls : text;
  *handle = w;
  return 1;
}

long AMI_GetWave(double* wave, long size, double* clocks, char** paramsOut, void* handle) {
  Wrapped* w = static_cast<Wrapped*>(handle);
  if (!w) return 0;
  for (long k = 0; wave && k < size; ++k) wave[k] *= w->gain;
  if (wave && is(w, "wave_nan") && size > 0) wave[0] = std::nan("");
  if (wave && is(w, "wave_past"))
    for (long k = 0; k < 8; ++k) wave[size + k] = 1.0;
  if (clocks) clocks[0] = -1.0;
  if (clocks && is(w, "clocks"))
    for (long k = 0; k < size + 8; ++k) clocks[k] = static_cast<double>(k);
  if (paramsOut) *paramsOut = w->out;
  return 1;
}

long AMI_Close(void* handle) {
  delete static_cast<Wrapped*>(handle);
  return 1;
}

}  // extern "C"
