// A small IBIS-AMI library for the proxy's tests. FAKE_FUNCS selects what it exports: 5 for all
// five functions, 2 for AMI_Init and AMI_GetWave only, 0 for none. Every instance scales the
// impulse matrix and the wave by its gain (0.5, or the value of "(fake_gain x)" in the
// parameters); GetWave writes clock times of (k + 0.5) / 4 for the k-th sample of the
// instance's signal, for as many samples at the start of the block as it has bits (rounded
// up), then -1: no more than a host makes room for. All numbers stay exactly printable with
// 7 digits, so records of them read back bit for bit. "(fake_fail)" makes AMI_Init return 0.
//
// "(fake_bad <what>)" makes an instance misbehave, as libraries a proxy wraps may:
//   init_nan, init_inf   AMI_Init leaves a NaN at index 2, an infinity at index 1 of the impulse;
//   init_past            AMI_Init writes 64 values past the impulse matrix;
//   wave_nan, wave_past  AMI_GetWave leaves a NaN at index 1, or writes 64 values past the wave;
//   clock_nan            AMI_GetWave's clock list starts with a NaN;
//   clock_per_sample     a clock time for every sample, with no -1;
//   clock_unended        wave_size + 64 clock times with no -1;
//   msg_controls         AMI_Init's msg holds an escape sequence, a bell and a carriage return.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "FakeAMI.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Instance {
  int number;
  double gain;
  std::string bad;
  double samplesPerBit;
  long samples;  // samples of the waves so far
  int waves;
  std::string out;
  std::string msg;
};

FakeState gState;
int gMade = 0;
std::set<Instance*> gLive;

Instance* instanceOf(void* handle) {
  if (!handle) {
    ++gState.nullHandleCalls;
    return nullptr;
  }
  Instance* inst = static_cast<Instance*>(handle);
  if (!gLive.count(inst)) {
    ++gState.badHandleCalls;
    return nullptr;
  }
  return inst;
}

[[maybe_unused]] long fakeInit(double* impulse, long rows, long aggressors, double si, double bt, char* params,
              char** paramsOut, void** handle, char** msg) {
  ++gState.inits;
  gState.rowSize = rows;
  gState.aggressors = aggressors;
  gState.sampleInterval = si;
  gState.bitTime = bt;
  std::strncpy(gState.paramsIn, params ? params : "", sizeof gState.paramsIn - 1);
  std::string text(params ? params : "");
  if (text.find("(fake_fail)") != std::string::npos) return 0;
  Instance* inst = new Instance();
  inst->number = ++gMade;
  inst->gain = 0.5;
  size_t g = text.find("(fake_gain ");
  if (g != std::string::npos) inst->gain = std::atof(text.c_str() + g + 11);
  const size_t b = text.find("(fake_bad ");
  if (b != std::string::npos) inst->bad = text.substr(b + 10, text.find(')', b) - b - 10);
  inst->samplesPerBit = si > 0 && bt > 0 ? bt / si : 1.0;
  inst->samples = 0;
  inst->waves = 0;
  gLive.insert(inst);
  ++gState.live;
  gState.lastInitInstance = inst->number;
  const long n = rows > 0 && aggressors >= 0 ? rows * (aggressors + 1) : 0;
  if (impulse) {
    for (long i = 0; i < n; ++i) impulse[i] *= inst->gain;
    if (inst->bad == "init_nan" && n > 2) impulse[2] = std::nan("");
    if (inst->bad == "init_inf" && n > 1) impulse[1] = HUGE_VAL;
    if (inst->bad == "init_past")
      for (long i = 0; i < 64; ++i) impulse[n + i] = 1.0;
  }
  inst->out = "(fake_out (init 1))";
  inst->msg = inst->bad == "msg_controls" ? "fake \x1b[1mbold\x1b[0m init\a done\rover\r\nnext"
                                          : "fake init done";
  if (paramsOut) *paramsOut = const_cast<char*>(inst->out.c_str());
  if (msg) *msg = const_cast<char*>(inst->msg.c_str());
  if (handle) *handle = inst;
  return 1;
}

[[maybe_unused]] long fakeGetWave(double* wave, long size, double* clocks, char** paramsOut, void* handle) {
  ++gState.getWaves;
  if (!clocks) ++gState.nullClockCalls;
  Instance* inst = instanceOf(handle);
  if (!inst) return 0;
  gState.lastWaveInstance = inst->number;
  const long bits =
      size > 0 ? std::min(size, static_cast<long>(std::ceil(size / inst->samplesPerBit))) : 0;
  for (long i = 0; i < size; ++i) {
    wave[i] *= inst->gain;
    if (clocks && i < bits) clocks[i] = (static_cast<double>(inst->samples + i) + 0.5) / 4.0;
  }
  if (clocks) clocks[bits] = -1.0;
  if (inst->bad == "wave_nan" && size > 1) wave[1] = std::nan("");
  if (inst->bad == "wave_past")
    for (long i = 0; i < 64; ++i) wave[size + i] = 2.0;
  if (clocks && inst->bad == "clock_nan") clocks[0] = std::nan("");
  if (clocks && (inst->bad == "clock_per_sample" || inst->bad == "clock_unended"))
    for (long i = 0; i < size + (inst->bad == "clock_unended" ? 64 : 0); ++i)
      clocks[i] = static_cast<double>(i + 1);
  inst->samples += size;
  ++inst->waves;
  inst->out = "(fake_out (wave " + std::to_string(inst->waves) + "))";
  if (paramsOut) *paramsOut = const_cast<char*>(inst->out.c_str());
  return 1;
}

[[maybe_unused]] long fakeClose(void* handle) {
  ++gState.closes;
  Instance* inst = instanceOf(handle);
  if (!inst) return 0;
  gState.lastClosedInstance = inst->number;
  gLive.erase(inst);
  --gState.live;
  delete inst;
  return 1;
}

[[maybe_unused]] std::string gResolved = "(fake_resolved)";

}  // namespace

FAKE_EXPORT FakeState* fake_state() { return &gState; }

#if FAKE_FUNCS >= 2
FAKE_EXPORT long AMI_Init(double* impulse, long rows, long aggressors, double si, double bt,
                          char* params, char** paramsOut, void** handle, char** msg) {
  return fakeInit(impulse, rows, aggressors, si, bt, params, paramsOut, handle, msg);
}
FAKE_EXPORT long AMI_GetWave(double* wave, long size, double* clocks, char** paramsOut,
                             void* handle) {
  return fakeGetWave(wave, size, clocks, paramsOut, handle);
}
#endif

#if FAKE_FUNCS >= 5
FAKE_EXPORT long AMI_Close(void* handle) { return fakeClose(handle); }
FAKE_EXPORT double AMI_Resolve(double value, char*, char** msg) {
  ++gState.resolves;
  if (msg) *msg = const_cast<char*>(gResolved.c_str());
  return value;
}
FAKE_EXPORT void AMI_Resolve_Close(char*) { ++gState.resolveCloses; }
#else
// Keeps the unused helpers referenced in the smaller variants.
FAKE_EXPORT long fake_close(void* handle) { return fakeClose(handle); }
#endif
