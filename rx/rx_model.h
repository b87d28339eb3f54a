// Instance record and per-sample signal path of the receiver model: peaking filter, five-tap
// decision-feedback equaliser and bang-bang clock recovery.
#ifndef RX_MODEL_H
#define RX_MODEL_H

#include <cstdint>

#include "IBIS_AMI_tree.h"

// One configuration of the four-state peaking filter dx/dt = A x + b (-u), y = c x with
// b = (1, 0, 0, 0), a20 = 1 and the entries below; every other entry of A is 0 (A in 1/s).
struct peaking_filter_row {
  double a00, a10, a01, a21, a22, a23, a32;
  double c0, c1, c2, c3;
};
const int RX_FILTER_ROWS = 26;
extern const peaking_filter_row peaking_filter_table[RX_FILTER_ROWS];

// Validated parameters, in the order of the parameter table, then the two timing arguments.
struct rx_params {
  double CDR_Count;
  double CDR_Mode;
  double CDR_Ref;
  double CDR_Step;
  double DFE_Gain;
  double DFE_Max_Tap;
  double DFE_Min_Tap;
  double DFE_Mode;
  double DFE_Tap_Step;
  double Peaking_Filter_Config;
  double Peaking_Filter_Mode;
  double bit_time;
  double sample_interval;
};

struct rx_signal_path {
  double step;  // integration step, the sample interval
  peaking_filter_row filter;  // the row trunc(Peaking_Filter_Config), loaded at initialisation
  // work values
  double spu;              // samples per unit interval
  double n;                // samples processed since initialisation
  double E, F;             // edge and data countdowns, in samples
  double y_prev;
  double e, d;             // last edge and data decisions
  double hist[5];          // data decisions, newest first
  double votes, threshold;
  double clock_flag, last_edge_time;
  double w[5], t[5];       // raw and applied taps
  double x[4];             // filter states
};

const int RX_MSG_SIZE = 640;

// Clock times that did not fit the call's share of the host's clock_times wait here for the
// next calls, oldest first.
const int RX_CLOCK_BACKLOG = 64;

struct rx_instance {
  rx_signal_path path;
  rx_params params;
  double taps[5];  // current taps: the ones applied to the last sample
  double last_input, last_output;
  double sample_interval, bit_time;
  char* out_text;  // last text returned through AMI_parameters_out (malloc)
  char msg[RX_MSG_SIZE];
  double* clock_times;  // of the running AMI_GetWave call, may be null
  int64_t clock_count;  // written into clock_times in this call
  int64_t clock_room;   // clock times this call may write, the terminator not counted
  double backlog[RX_CLOCK_BACKLOG];
  int backlog_first, backlog_count;
  bool backlog_overflowed;  // the one warning about dropped clock times was given
  // output tree: tessaly_QN_rx(DFE_TAPS(tap1..tap5))
  ami_tree_node out_root;
  ami_tree_entry out_root_entries[1];
  ami_tree_node out_taps;
  ami_tree_entry out_tap_entries[5];
};

void rx_model_initialize(rx_instance* inst);
// Equalises a block in place: for each sample the output from the states at its start, then
// the states advanced by one sample interval with the input held. Clock times go to
// inst->clock_times within inst->clock_room, the rest to the backlog.
void rx_model_run(rx_instance* inst, double* wave, long count);
void rx_model_terminate(rx_instance* inst);
// Tests: the build of the block loop to use from now on for every instance (0 plain x86-64,
// 1 SSE4.1, 2 AVX-512; all give the same results), limited to the widest the processor has;
// returns the one in use.
int rx_model_use_builds(int wanted);

// Starts an AMI_GetWave call's clock list (clock_times may be null): the call may report one
// clock time per unit interval its wave_size samples span, rounded up, so that a host's array
// of bits per call + 1 entries holds them and the terminator. The backlog goes first.
void rx_clock_begin(rx_instance* inst, double* clock_times, long wave_size);
// Ends the call's list with -1 and lets go of the host's array.
void rx_clock_end(rx_instance* inst);

// Largest step (s) for which the explicit integrator stays stable on the given filter row:
// the amplification |R(h*lambda)| of every eigenvalue of A stays at or below 1.
double rx_model_step_limit(int row);

#endif
