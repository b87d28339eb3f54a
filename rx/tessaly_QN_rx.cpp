// IBIS-AMI entry points of the stand-alone receiver model tessaly_QN_rx.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "IBIS_AMI_tree.h"
#include "rx_model.h"

#if defined(_WIN32)
#define RX_EXPORT extern "C" __declspec(dllexport)
#else
#define RX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct ParamRange {
  const char* name;
  double def, lo, hi;
};

// Table order: the order of the parse tree, of the validation and of rx_params.
const ParamRange kParams[11] = {
    {"CDR_Count", 16, 8, 256},
    {"CDR_Mode", 2, 1, 2},
    {"CDR_Ref", 0, -3e-4, 3e-4},
    {"CDR_Step", 0.008, 1e-5, 0.1},
    {"DFE_Gain", 3e-6, 1e-9, 1e-3},
    {"DFE_Max_Tap", 1, 0, 1},
    {"DFE_Min_Tap", -1, -1, 0},
    {"DFE_Mode", 3, 1, 3},
    {"DFE_Tap_Step", 1e-6, 1e-12, 0.01},
    {"Peaking_Filter_Config", 1, 0, 25},
    {"Peaking_Filter_Mode", 2, 1, 2},
};
const char* const kTapNames[5] = {"tap1", "tap2", "tap3", "tap4", "tap5"};
const char* const kRoot = "tessaly_QN_rx";
const char* const kTaps = "DFE_TAPS";

void appendMsg(rx_instance* inst, const char* text) {
  const size_t used = std::strlen(inst->msg);
  const size_t room = sizeof inst->msg - 1 - used;
  const size_t n = std::strlen(text);
  std::memcpy(inst->msg + used, text, n < room ? n : room);
  inst->msg[used + (n < room ? n : room)] = '\0';
}

bool accepted(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN fails

void buildOutputTree(rx_instance* inst) {
  for (int k = 0; k < 5; ++k) {
    inst->out_tap_entries[k].name = kTapNames[k];
    inst->out_tap_entries[k].type = AMI_TYPE_DOUBLE;
  }
  inst->out_taps = ami_tree_node{kTaps, 5, inst->out_tap_entries};
  inst->out_root_entries[0].name = kTaps;
  inst->out_root_entries[0].type = AMI_TYPE_TREE;
  inst->out_root_entries[0].value.node = &inst->out_taps;
  inst->out_root = ami_tree_node{kRoot, 1, inst->out_root_entries};
}

char* writeOutput(rx_instance* inst) {
  for (int k = 0; k < 5; ++k) inst->out_tap_entries[k].value.d = inst->taps[k];
  return ami_tree_to_string(&inst->out_root);
}

// Reasons for AMI_Init to fail; the message text is returned through msg.
const char* const kNoMemory = "**Error** Out of memory: the receiver model was not created.\n";
const char* const kBadBitTime =
    "**Error** bit_time must be a positive, finite number of seconds: the receiver model was "
    "not created.\n";
const char* const kBadSampleInterval =
    "**Error** sample_interval must be a positive, finite number of seconds: the receiver model "
    "was not created.\n";
const char* const kNoHandle =
    "**Error** AMI_Init was called without a memory handle: the receiver model was not "
    "created.\n";
const char* const kUnstable =
    "**Error** sample_interval is above the stability limit of the selected peaking filter "
    "(Peaking_Filter_Config); use a smaller sample interval or Peaking_Filter_Mode 1: the "
    "receiver model was not created.\n";

long failInit(char** msg, const char* text) {
  std::fflush(stdout);
  if (msg) *msg = const_cast<char*>(text);
  return 0;
}

// The instances handed to hosts and not yet closed. A handle is a number that is never used
// twice, not the instance's address, so a closed handle cannot come back as a newer instance
// that happens to sit at the same address; stale and foreign handles are refused. Hosts run
// instances in parallel threads: the map is only touched under its lock, and a call holds its
// own reference, so the instance outlives a close from another thread.
class Registry {
 public:
  // Takes the instance over; zero when it cannot be registered (it is then released).
  uintptr_t add(rx_instance* inst) noexcept {
    try {
      std::shared_ptr<rx_instance> owned(inst, release);
      std::lock_guard<std::mutex> hold(lock_);
      // Consecutive numbers spread over the whole word, never 0 (an odd multiplier is a
      // bijection of the 64-bit integers).
      const uintptr_t handle = (uintptr_t)(++issued_ * 0x9E3779B97F4A7C15ull);
      live_.emplace(handle, std::move(owned));
      return handle;
    } catch (...) {
      return 0;  // the shared pointer released the instance
    }
  }
  // Null for a handle that is not open. No exception leaves: a lock that fails counts as
  // not found.
  std::shared_ptr<rx_instance> find(void* handle) noexcept {
    try {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = live_.find((uintptr_t)handle);
      if (it != live_.end()) return it->second;
    } catch (...) {
    }
    return nullptr;
  }
  // False for a handle that is not open; the instance goes once no call holds it any more.
  bool remove(void* handle) noexcept {
    std::shared_ptr<rx_instance> last;  // released after the lock
    try {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = live_.find((uintptr_t)handle);
      if (it == live_.end()) return false;
      last = std::move(it->second);
      live_.erase(it);
    } catch (...) {
      return false;
    }
    return true;
  }

 private:
  static void release(rx_instance* inst) {
    rx_model_terminate(inst);
    std::free(inst->out_text);
    delete inst;
  }
  std::mutex lock_;
  uint64_t issued_ = 0;
  std::map<uintptr_t, std::shared_ptr<rx_instance>> live_;
};

Registry& registry() {
  static Registry instances;
  return instances;
}

void warn(const char* entry, const char* text) {
  std::printf("WARNING: %s %s\n", entry, text);
  std::fflush(stdout);
}

const char* const kNoInstance = "called without a model instance.";
const char* const kNotOpen = "called with a handle that is not an open instance of this model.";

// The parse tree with the defaults: the eleven parameters in table order, then DFE_TAPS with
// tap1 to tap5. Its entries point into it, so it stays where it is built.
struct ParseTree {
  ami_tree_entry tapEntries[5];
  ami_tree_node tapNode;
  ami_tree_entry entries[12];
  ami_tree_node root;

  ParseTree() {
    for (int k = 0; k < 5; ++k) {
      tapEntries[k].name = kTapNames[k];
      tapEntries[k].type = AMI_TYPE_DOUBLE;
      tapEntries[k].value.d = 0;
    }
    tapNode = ami_tree_node{kTaps, 5, tapEntries};
    for (int k = 0; k < 11; ++k) {
      entries[k].name = kParams[k].name;
      entries[k].type = AMI_TYPE_DOUBLE;
      entries[k].value.d = kParams[k].def;
    }
    entries[11].name = kTaps;
    entries[11].type = AMI_TYPE_TREE;
    entries[11].value.node = &tapNode;
    root = ami_tree_node{kRoot, 12, entries};
  }
  ParseTree(const ParseTree&) = delete;
  ParseTree& operator=(const ParseTree&) = delete;
};

void noteReceived(rx_instance* inst, int32_t count) {
  char num[16];
  std::snprintf(num, sizeof num, "%d", (int)count);
  appendMsg(inst, "**Info** Received ");
  appendMsg(inst, num);
  appendMsg(inst, " parameters.\n");
}

// The eleven parameters in table order, each outside its range replaced by its default with
// one line; then the two timings.
void validateParams(rx_instance* inst, const ParseTree& tree, double bit_time,
                    double sample_interval) {
  double values[11];
  for (int k = 0; k < 11; ++k) {
    values[k] = tree.entries[k].value.d;
    if (!accepted(values[k], kParams[k].lo, kParams[k].hi)) {
      values[k] = kParams[k].def;
      appendMsg(inst, "Invalid ");
      appendMsg(inst, kParams[k].name);
      appendMsg(inst, "\n");
    }
  }
  inst->params = rx_params{values[0], values[1], values[2], values[3], values[4], values[5],
                           values[6], values[7], values[8], values[9], values[10],
                           bit_time,  sample_interval};
}

// The initial taps, each outside -1 to 1 replaced by 0 with one line.
void validateTaps(rx_instance* inst, const ParseTree& tree) {
  for (int k = 0; k < 5; ++k) {
    inst->taps[k] = tree.tapEntries[k].value.d;
    if (!accepted(inst->taps[k], -1, 1)) {
      inst->taps[k] = 0;
      appendMsg(inst, "Invalid DFE_TAPS.");
      appendMsg(inst, kTapNames[k]);
      appendMsg(inst, "\n");
    }
  }
}

// Timings that would turn the signal path into NaN or infinities: the reason they are refused,
// null when they are not.
const char* timingFault(const rx_instance* inst, double bit_time, double sample_interval) {
  if (!(bit_time > 0) || !std::isfinite(bit_time)) return kBadBitTime;
  if (!(sample_interval > 0) || !std::isfinite(sample_interval) ||
      !std::isfinite(bit_time / sample_interval))
    return kBadSampleInterval;
  if (inst->params.Peaking_Filter_Mode == 1) return nullptr;
  const int row = (int)std::trunc(inst->params.Peaking_Filter_Config);
  const double limit = rx_model_step_limit(row);
  if (!(sample_interval > limit)) return nullptr;
  char given[32], most[32];
  ami_format_double(given, sizeof given, sample_interval);
  ami_format_double(most, sizeof most, limit);
  std::printf("WARNING: sample_interval %s s is above the stability limit %s s of peaking "
              "filter row %d.\n",
              given, most, row);
  return kUnstable;
}

// The signal path initialised and the first output text written; false when there is no
// memory for the text.
bool startInstance(rx_instance* inst) {
  rx_model_initialize(inst);
  buildOutputTree(inst);
  inst->out_text = writeOutput(inst);
  return inst->out_text != nullptr;
}

}  // namespace

RX_EXPORT long AMI_Init(double* impulse_matrix, long row_size, long aggressors,
                        double sample_interval, double bit_time, char* AMI_parameters_in,
                        char** AMI_parameters_out, void** AMI_memory_handle, char** msg) {
  (void)impulse_matrix;  // a waveform-only model: the impulse response stays as it is
  (void)row_size;
  (void)aggressors;

  ParseTree tree;
  const int32_t count = ami_tree_parse(AMI_parameters_in ? AMI_parameters_in : "", &tree.root);

  if (!AMI_memory_handle) {
    return failInit(msg, kNoHandle);
  }

  rx_instance* inst = new (std::nothrow) rx_instance();
  if (!inst) return failInit(msg, kNoMemory);

  noteReceived(inst, count);
  validateParams(inst, tree, bit_time, sample_interval);
  validateTaps(inst, tree);
  inst->sample_interval = sample_interval;
  inst->bit_time = bit_time;

  if (const char* fault = timingFault(inst, bit_time, sample_interval)) {
    delete inst;
    return failInit(msg, fault);
  }

  if (!startInstance(inst)) {
    delete inst;
    return failInit(msg, kNoMemory);
  }

  const uintptr_t handle = registry().add(inst);  // owns the instance from here on
  if (!handle) return failInit(msg, kNoMemory);

  // A host that runs AMI_Init again on an open handle starts a new simulation: the new instance
  // takes the old one's place, which nothing can reach any more once its handle is replaced.
  // Any other value (null, a closed or foreign handle) names nothing and is only compared.
  void* const previous = *AMI_memory_handle;
  std::fflush(stdout);
  if (AMI_parameters_out) *AMI_parameters_out = inst->out_text;
  *AMI_memory_handle = reinterpret_cast<void*>(handle);
  if (msg) *msg = inst->msg;
  if (previous) registry().remove(previous);
  return 1;
}

RX_EXPORT long AMI_GetWave(double* wave, long wave_size, double* clock_times,
                           char** AMI_parameters_out, void* AMI_memory) {
  if (!AMI_memory) {
    warn("AMI_GetWave", kNoInstance);
    return 0;
  }
  const std::shared_ptr<rx_instance> held = registry().find(AMI_memory);
  rx_instance* inst = held.get();
  if (!inst) {
    warn("AMI_GetWave", kNotOpen);
    return 0;
  }
  if (wave_size < 0 || (wave_size > 0 && !wave)) {
    std::printf("WARNING: AMI_GetWave called without a wave of %ld samples.\n", wave_size);
    std::fflush(stdout);
    return 0;
  }
  rx_clock_begin(inst, clock_times, wave_size);
  rx_model_run(inst, wave, wave_size);
  rx_clock_end(inst);

  char* text = writeOutput(inst);
  if (!text) {  // keep the previous text valid rather than hand out none
    warn("AMI_GetWave", "could not write its output parameters (out of memory).");
    if (AMI_parameters_out) *AMI_parameters_out = inst->out_text;
    return 0;
  }
  std::free(inst->out_text);
  inst->out_text = text;
  if (AMI_parameters_out) *AMI_parameters_out = inst->out_text;
  return 1;
}

RX_EXPORT long AMI_Close(void* AMI_memory) {
  if (!AMI_memory) {
    warn("AMI_Close", kNoInstance);
    return 0;
  }
  if (!registry().remove(AMI_memory)) {
    warn("AMI_Close", kNotOpen);
    return 0;
  }
  return 1;
}
