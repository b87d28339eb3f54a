// A small IBIS-AMI library for the proxy's tests. FAKE_FUNCS selects what it exports: 5 for all
// five functions, 2 for AMI_Init and AMI_GetWave only, 0 for none. Every instance scales the
// impulse matrix and the wave by its gain (0.5, or the value of "(fake_gain x)" in the
// parameters); GetWave writes clock times of (k + 0.5) / 4 for the k-th sample of the
// instance's signal. All numbers stay exactly printable with 7 digits, so records of them read
// back bit for bit. "(fake_fail)" makes AMI_Init return 0.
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
  inst->samples = 0;
  inst->waves = 0;
  gLive.insert(inst);
  ++gState.live;
  gState.lastInitInstance = inst->number;
  if (impulse && rows > 0 && aggressors >= 0)
    for (long i = 0; i < rows * (aggressors + 1); ++i) impulse[i] *= inst->gain;
  inst->out = "(fake_out (init 1))";
  inst->msg = "fake init done";
  if (paramsOut) *paramsOut = const_cast<char*>(inst->out.c_str());
  if (msg) *msg = const_cast<char*>(inst->msg.c_str());
  if (handle) *handle = inst;
  return 1;
}

[[maybe_unused]] long fakeGetWave(double* wave, long size, double* clocks, char** paramsOut, void* handle) {
  ++gState.getWaves;
  Instance* inst = instanceOf(handle);
  if (!inst) return 0;
  gState.lastWaveInstance = inst->number;
  for (long i = 0; i < size; ++i) {
    wave[i] *= inst->gain;
    if (clocks) clocks[i] = (static_cast<double>(inst->samples + i) + 0.5) / 4.0;
  }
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
