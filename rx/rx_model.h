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
  int row;      // peaking-filter row in use, -1 before the first sample
  double A[4][4], c[4];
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
  bool detector_armed;     // the clock-flag detector has a previous value
  double detector_prev;
};

const int RX_MSG_SIZE = 640;

struct rx_instance {
  rx_signal_path path;
  rx_params params;
  double taps[5];  // current taps: the ones applied to the last sample
  double last_input, last_output;
  double sample_interval, bit_time;
  char* out_text;  // last text returned through AMI_parameters_out (malloc)
  char msg[RX_MSG_SIZE];
  double* clock_times;  // of the running AMI_GetWave call, may be null
  int64_t clock_count;
  // output tree: tessaly_QN_rx(DFE_TAPS(tap1..tap5))
  ami_tree_node out_root;
  ami_tree_entry out_root_entries[1];
  ami_tree_node out_taps;
  ami_tree_entry out_tap_entries[5];
};

void rx_model_initialize(rx_instance* inst);
// Output sample for input u, from the states at the start of the sample; may append one clock time.
double rx_model_step(rx_instance* inst, double u);
// Advances the filter states by one sample interval with u held.
void rx_model_update(rx_instance* inst, double u);
void rx_model_terminate(rx_instance* inst);

// Largest step (s) for which the explicit integrator stays stable on the given filter row:
// the amplification |R(h*lambda)| of every eigenvalue of A stays at or below 1.
double rx_model_step_limit(int row);

#endif
