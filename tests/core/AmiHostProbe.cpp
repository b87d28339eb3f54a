// A model for the simulator stand-in's tests: it reports in msg what it was handed and fills
// clock_times in the way its parameter string names, so the stand-in can be checked against
// models that behave and models that do not.
#include <cstdio>
#include <cstring>

namespace {

enum ClockMode { CLOCKS_NONE, CLOCKS_PER_BIT, CLOCKS_PER_SAMPLE };

struct Probe {
  ClockMode mode = CLOCKS_NONE;
  double dt = 0.0, bit = 0.0;
  long samplesPerBit = 1, done = 0;
};

char sMsg[256];

}  // namespace

extern "C" {

long AMI_Init(double* impulse, long rows, long aggressors, double dt, double bit, char* params,
              char** paramsOut, void** handle, char** msg) {
  Probe* p = new Probe();
  if (params && std::strstr(params, "(clocks per_bit)")) p->mode = CLOCKS_PER_BIT;
  if (params && std::strstr(params, "(clocks per_sample)")) p->mode = CLOCKS_PER_SAMPLE;
  p->dt = dt;
  p->bit = bit;
  p->samplesPerBit = dt > 0.0 ? static_cast<long>(bit / dt + 0.5) : 1;
  if (p->samplesPerBit < 1) p->samplesPerBit = 1;
  double sum = 0.0;
  for (long k = 0; k < rows; ++k) sum += impulse[k];
  std::snprintf(sMsg, sizeof sMsg, "probe: dc_gain %.12g rows %ld aggressors %ld\n", sum * dt,
                rows, aggressors);
  *msg = sMsg;
  *paramsOut = nullptr;
  *handle = p;
  return 1;
}

long AMI_GetWave(double* wave, long size, double* clocks, char** paramsOut, void* handle) {
  (void)wave;
  Probe* p = static_cast<Probe*>(handle);
  *paramsOut = nullptr;
  long n = 0;
  if (p->mode == CLOCKS_PER_SAMPLE) {
    for (; n < size; ++n) clocks[n] = static_cast<double>(p->done + n) * p->dt;
    clocks[n] = -1.0;
  } else if (p->mode == CLOCKS_PER_BIT) {
    // A decision in the middle of each bit, reported as the edge half a bit before it.
    for (long k = 0; k < size; ++k) {
      const long at = p->done + k;
      if (at % p->samplesPerBit == p->samplesPerBit / 2)
        clocks[n++] = static_cast<double>(at) * p->dt - p->bit / 2.0;
    }
    clocks[n] = -1.0;
  }
  p->done += size;
  return 1;
}

long AMI_Close(void* handle) {
  delete static_cast<Probe*>(handle);
  return 1;
}

}  // extern "C"
