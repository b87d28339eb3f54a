#include "rx_model.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>

const peaking_filter_row peaking_filter_table[RX_FILTER_ROWS] = {
    // a00, a10, a01, a21, a22, a23, a32, c0, c1, c2, c3
    {-33204932245.831192, 8511782184.874432, -8511782184.874432, -22.77244711599, -119651270609.5815, -88369587024.4215, 88369587024.42148,
     6731255662.890306, -153287163607.37555, 3.1013772795107475e+21, -4.8879083836862084e+20},
    {-38662735932.664375, 9328303254.1409, -9328303254.140902, -17.485071169674, -89452264269.36928, -77293237697.44528, 77293237697.44528,
     19678743036.384098, -344084222520.91113, 6.199368621848476e+20, -1.446492473153469e+21},
    {-21131645342.60539, 7135246757.175688, -7135246757.175689, -18.468217342257, -81698576543.99954, -59338891162.180626, 59338891162.18063,
     39242644413.1124, -724741686106.2639, -2.4892804840447117e+21, -2.2993584940128912e+21},
    {-43625072879.193344, 9913264591.182655, -9913264591.182655, -16.191564813802, -84596901473.343, -75458412912.28734, 75458412912.28732,
     20142552396.04641, -326139442635.99316, -1.1076328850351866e+20, -1.4696961456321557e+21},
    {-25114331107.076378, 10014483458.645784, -10014483458.645782, -13.844301859993, -81933970857.97949, -63085260686.37695, 63085260686.37695,
     31263651146.888718, -432823423723.04193, -2.1359901617954743e+21, -1.9492290344497434e+21},
    {-23778993874.553833, 8073271073.0679, -8073271073.067901, -17.932576002974, -83028487551.5122, -67097607719.492165, 67097607719.492165,
     28217781781.0892, -506017516424.72943, -1.767700453853457e+21, -1.8696574480419227e+21},
    {-19496147320.075775, 9316849284.45077, -9316849284.450768, -14.369186203485, -78287142941.14961, -58301502602.945015, 58301502602.945015,
     37235941154.300255, -535050171908.13885, -2.403111149693729e+21, -2.135445486903534e+21},
    {-39526345686.318016, 11692778620.616844, -11692778620.616846, -11.543746021092, -76895664655.26376, -60879565274.73974, 60879565274.739746,
     33837063034.93533, -390606461774.96674, -2.1295152078706497e+21, -2.0369707904844374e+21},
    {-48427371209.15765, 17506050273.352997, -17506050273.352997, -7.437737912727, -73857502578.7138, -57179347274.69024, 57179347274.690254,
     36979538399.572685, -275044114749.6578, -2.2649641094947623e+21, -2.0814309339311707e+21},
    {-20678572614.8318, 9236122810.919806, -9236122810.919807, -14.316707853051, -79561227678.01472, -56979522499.041855, 56979522499.041855,
     35525461539.738464, -508607654209.2444, -2.377860175005886e+21, -1.995917702815051e+21},
    {-12977155029.50045, 9502610819.75689, -9502610819.756887, -13.650789546761, -79986066608.30992, -54607448290.82036, 54607448290.820366,
     40250466765.80436, -549450650978.87805, -2.758476282119693e+21, -2.1447922414261992e+21},
    {-25474404131.018627, 11660284854.995409, -11660284854.995409, -11.18175742694, -78812102362.01825, -56023082805.0189, 56023082805.018906,
     36806076456.10458, -411556618769.55176, -2.443908060333115e+21, -2.0294950143752478e+21},
    {-27566654759.49513, 15863149622.497557, -15863149622.497555, -8.320367153799, -77461073199.89534, -56748983555.78239, 56748983555.782394,
     35637902301.16455, -296520431736.91016, -2.2283232609581458e+21, -1.9819597531142166e+21},
    {-27571755952.800068, 15761778237.363243, -15761778237.363245, -8.176862523699, -78489394767.50711, -55432241182.03617, 55432241182.03618,
     37748255352.500145, -308662294526.88446, -2.5228989669601365e+21, -2.0662656333476895e+21},
    {-20216985329.056534, 13314730454.536983, -13314730454.536982, -9.697196248903, -77048540753.78119, -54753260821.392746, 54753260821.392746,
     37680313398.657936, -365393393746.9649, -2.231471502045458e+21, -2.0050887031734917e+21},
    {-22398049387.640903, 14455763410.22934, -14455763410.229338, -9.199829204068, -75284034640.43527, -55614298740.41304, 55614298740.41304,
     37362256135.87422, -343726375128.68585, -1.7349847869644116e+21, -1.955934692000564e+21},
    {-20457407128.566814, 13441168899.93576, -13441168899.935757, -9.619883530483, -78043155741.26088, -54381908170.549065, 54381908170.549065,
     38061137801.348434, -366143712686.6352, -2.360921399309833e+21, -2.0275400679944246e+21},
    {-19243928768.647694, 12287171842.693151, -12287171842.693151, -10.344799049821, -79400529255.22911, -53543528142.01997, 53543528142.02,
     39788677659.84855, -411605874849.2485, -2.668876391171482e+21, -2.1065890406042263e+21},
    {-17286990252.047443, 10527921975.16196, -10527921975.161963, -11.808174290526, -81332220448.78328, -52254558483.828, 52254558483.82801,
     42181048642.15834, -498081174123.7463, -3.10688873387589e+21, -2.1926754384534105e+21},
    {-18951124699.141285, 13736547218.969564, -13736547218.969568, -9.190165716134, -73908705125.76575, -54032945200.01915, 54032945200.01916,
     43323720129.53296, -398152167429.8275, -2.153850129230452e+21, -2.1946836773214023e+21},
    {-37028202881.06024, 16210690236.481861, -16210690236.481863, -11.353832841891, -99623956508.03787, -80262812771.22856, 80262812771.22856,
     12302956741.370943, -139685714302.54593, 1.8682089504611736e+21, -8.410701583907064e+20},
    {-17589368554.264244, 12196085705.141565, -12196085705.141565, -10.329834333995, -75850793363.46335, -52989303612.33413, 52989303612.33412,
     41953436171.61227, -433372045394.60455, -2.463518098871851e+21, -2.154756719568281e+21},
    {-28708303435.35341, 16176961057.306124, -16176961057.306122, -8.531852677963, -76018755272.93852, -59725120588.46484, 59725120588.46484,
     33412598395.47705, -285071367098.14276, -1.0374919059615377e+21, -1.9085457360094012e+21},
    {-16439647300.260824, 10893856194.844728, -10893856194.844727, -11.499790990093, -77214522462.52567, -51742473063.35609, 51742473063.35608,
     43135797719.338234, -496052657963.32117, -2.75989033776561e+21, -2.2045630749323244e+21},
    {-14213288833.98611, 9110717124.140314, -9110717124.140312, -13.441785985407, -79282776241.88023, -50651071894.04163, 50651071894.04164,
     45709140332.11038, -614412481921.1647, -3.227381634297792e+21, -2.3022585729432145e+21},
    {-12317927159.747719, 7393828742.5076685, -7393828742.507668, -16.226612919897, -81622407733.62721, -49624029248.967384, 49624029248.967384,
     48278394101.04978, -783394813471.9502, -3.701686403963892e+21, -2.3901514870622404e+21},
};

namespace {

// Rounds toward zero to a multiple of the tap step. Stays in doubles: the quotient exceeds
// every 32-bit integer at small steps.
// Inlined into every build of the block loop, so that each rounds with its own instructions.
#define RX_INLINE inline __attribute__((always_inline))

RX_INLINE double quantise(double v, double step) { return step * std::trunc(v / step); }

// Stability function of the three-stage third-order step.
double amplification(std::complex<double> z) {
  return std::abs(1.0 + z + z * z / 2.0 + z * z * z / 6.0);
}

// Smallest h > 0 at which the step amplifies the mode exp(lambda t).
double modeLimit(std::complex<double> lambda) {
  if (lambda.real() >= 0) return 0;
  const double top = 4.0 / std::abs(lambda);  // the stable region lies within |z| < 3
  const int steps = 4000;
  double lo = 0;
  for (int i = 1; i <= steps; ++i) {
    double hi = top * i / steps;
    if (amplification(hi * lambda) > 1.0) {
      for (int k = 0; k < 60; ++k) {
        double mid = 0.5 * (lo + hi);
        (amplification(mid * lambda) > 1.0 ? hi : lo) = mid;
      }
      return lo;
    }
    lo = hi;
  }
  return top;
}

// Eigenvalues of [[p, q], [r, 0]].
void blockEigen(double p, double q, double r, std::complex<double> out[2]) {
  std::complex<double> root = std::sqrt(std::complex<double>(p * p + 4.0 * q * r, 0.0));
  out[0] = (p + root) / 2.0;
  out[1] = (p - root) / 2.0;
}

// Every value the per-sample loop reads but never changes, worked out once per block in the
// form the loop's arithmetic uses them (the same expressions, so the same roundings).
struct Constants {
  double h, half_h, three_quarter_h;
  double a00, a01, a10, a21, a22, a23, a32, c0, c1, c2, c3;
  double ts, half_spu, period_less_one, move, gain;
  double tap_step, max_tap, min_tap, q_max, q_min, cdr_count;
  bool tracking;
};

Constants constantsOf(const rx_instance* inst) {
  const rx_signal_path& s = inst->path;
  const rx_params& P = inst->params;
  const peaking_filter_row& r = s.filter;
  Constants k;
  k.h = s.step;
  k.half_h = s.step / 2;
  k.three_quarter_h = 3 * s.step / 4;
  k.a00 = r.a00, k.a01 = r.a01, k.a10 = r.a10, k.a21 = r.a21;
  k.a22 = r.a22, k.a23 = r.a23, k.a32 = r.a32;
  k.c0 = r.c0, k.c1 = r.c1, k.c2 = r.c2, k.c3 = r.c3;
  k.ts = P.sample_interval;
  k.half_spu = s.spu / 2;
  k.period_less_one = (1 + P.CDR_Ref) * s.spu - 1;
  k.move = (1 + P.CDR_Ref) * P.CDR_Step * s.spu;
  k.gain = P.DFE_Gain * 32.0 / s.spu;
  k.tap_step = P.DFE_Tap_Step;
  k.max_tap = P.DFE_Max_Tap;
  k.min_tap = P.DFE_Min_Tap;
  k.q_max = quantise(P.DFE_Max_Tap, P.DFE_Tap_Step);
  k.q_min = quantise(P.DFE_Min_Tap, P.DFE_Tap_Step);
  k.cdr_count = P.CDR_Count;
  k.tracking = P.CDR_Mode == 2;
  return k;
}

// The clock times that find no room in this call's share of the host's array wait in the
// backlog. Kept out of the block loop, whose values stay in registers around the call to it.
__attribute__((noinline)) void queueClock(rx_instance* inst, double t) {
  if (inst->backlog_count == RX_CLOCK_BACKLOG) {
    // The clock keeps running faster than the blocks' unit intervals: the oldest waiting
    // time goes, so that the list keeps up with the wave.
    inst->backlog_first = (inst->backlog_first + 1) % RX_CLOCK_BACKLOG;
    --inst->backlog_count;
    if (!inst->backlog_overflowed) {
      inst->backlog_overflowed = true;
      std::printf("WARNING: clock times dropped: the recovered clock runs faster than one time "
                  "per unit interval of the blocks.\n");
      std::fflush(stdout);
    }
  }
  inst->backlog[(inst->backlog_first + inst->backlog_count) % RX_CLOCK_BACKLOG] = t;
  ++inst->backlog_count;
}

RX_INLINE void pushClock(rx_instance* inst, double t) {
  if (!inst->clock_times) return;  // the host takes no clock times
  if (inst->clock_count < inst->clock_room) inst->clock_times[inst->clock_count++] = t;
  else queueClock(inst, t);
}

// The work values of the signal path, one local each, read in and written back one by one and
// indexed by constants only (a copy of the whole record would take the widest registers the
// build has, and an index the compiler cannot see through keeps an array in memory), so that
// they stay in registers through the block.
#define RX_EACH_TAP(F) F(0) F(1) F(2) F(3) F(4)
#define RX_EACH_STATE(F) F(0) F(1) F(2) F(3)

struct Work {
  double n, E, F, y_prev, e, d, votes, threshold, clock_flag, last_edge_time;
  double hist[5], w[5], t[5], x[4];
};

// Between the record and the locals, either way: the fields of the same names.
template <typename To, typename From>
RX_INLINE void copyWork(To& to, const From& from) {
  to.n = from.n, to.E = from.E, to.F = from.F, to.y_prev = from.y_prev, to.e = from.e;
  to.d = from.d, to.votes = from.votes, to.threshold = from.threshold;
  to.clock_flag = from.clock_flag, to.last_edge_time = from.last_edge_time;
#define RX_TAP(j) to.hist[j] = from.hist[j], to.w[j] = from.w[j], to.t[j] = from.t[j];
  RX_EACH_TAP(RX_TAP)
#undef RX_TAP
#define RX_STATE(j) to.x[j] = from.x[j];
  RX_EACH_STATE(RX_STATE)
#undef RX_STATE
}

// Feedback tap j on the output y; with kAdapt, its LMS step and the rounding of the tap applied
// from the next sample on.
template <bool kAdapt, int j>
RX_INLINE void feedTap(Work& s, const Constants& k, double& y) {
  y += s.hist[j] * s.t[j];
  if (!kAdapt) return;
  s.w[j] -= k.gain * y * s.hist[j];
  if (s.w[j] > k.max_tap) {
    s.w[j] = k.max_tap;
    s.t[j] = k.q_max;
  } else if (s.w[j] < k.min_tap) {
    s.w[j] = k.min_tap;
    s.t[j] = k.q_min;
  } else {
    s.t[j] = quantise(s.w[j], k.tap_step);
  }
}

// The peaking filter's output c x from the states at the start of the sample.
RX_INLINE double filterOutput(const Work& s, const Constants& k) {
  return k.c0 * s.x[0] + k.c1 * s.x[1] + k.c2 * s.x[2] + k.c3 * s.x[3];
}

// Bogacki-Shampine step of dx/dt = A x - u e0 with only A's non-zero entries (a20 = 1).
RX_INLINE void filterStep(Work& s, const Constants& k, double u) {
  const double x0 = s.x[0], x1 = s.x[1], x2 = s.x[2], x3 = s.x[3];
  const double f00 = k.a00 * x0 + k.a01 * x1 - u, f01 = k.a10 * x0;
  const double f02 = x0 + k.a21 * x1 + k.a22 * x2 + k.a23 * x3, f03 = k.a32 * x2;
  const double y0 = x0 + k.half_h * f00, y1 = x1 + k.half_h * f01;
  const double y2 = x2 + k.half_h * f02, y3 = x3 + k.half_h * f03;
  const double f10 = k.a00 * y0 + k.a01 * y1 - u, f11 = k.a10 * y0;
  const double f12 = y0 + k.a21 * y1 + k.a22 * y2 + k.a23 * y3, f13 = k.a32 * y2;
  const double z0 = x0 + k.three_quarter_h * f10, z1 = x1 + k.three_quarter_h * f11;
  const double z2 = x2 + k.three_quarter_h * f12, z3 = x3 + k.three_quarter_h * f13;
  const double f20 = k.a00 * z0 + k.a01 * z1 - u, f21 = k.a10 * z0;
  const double f22 = z0 + k.a21 * z1 + k.a22 * z2 + k.a23 * z3, f23 = k.a32 * z2;
  s.x[0] = x0 + k.h * (2.0 / 9.0 * f00 + 1.0 / 3.0 * f10 + 4.0 / 9.0 * f20);
  s.x[1] = x1 + k.h * (2.0 / 9.0 * f01 + 1.0 / 3.0 * f11 + 4.0 / 9.0 * f21);
  s.x[2] = x2 + k.h * (2.0 / 9.0 * f02 + 1.0 / 3.0 * f12 + 4.0 / 9.0 * f22);
  s.x[3] = x3 + k.h * (2.0 / 9.0 * f03 + 1.0 / 3.0 * f13 + 4.0 / 9.0 * f23);
}

// Edge sampler: at an edge instant the edge decision from the output interpolated to it, the
// last data decision into the history, and the next edge instant one period on.
RX_INLINE void edgeSampler(Work& s, const Constants& k, double y) {
  if (s.E < 0) {
    s.last_edge_time = k.ts * (s.n + s.E);
    const double edge = (s.E + 1) * y - s.E * s.y_prev;
    s.e = edge > 0 ? 0.5 : -0.5;
    s.hist[4] = s.hist[3];
    s.hist[3] = s.hist[2];
    s.hist[2] = s.hist[1];
    s.hist[1] = s.hist[0];
    s.hist[0] = s.d;
    s.clock_flag = 0;
    s.E += k.period_less_one;
  } else {
    s.E -= 1;
  }
}

// Phase detector: the edge decision matched the previous bit (the clock is early) or the
// current one (late); with tracking, a count of votes past the threshold moves the next edge.
RX_INLINE void phaseVote(Work& s, const Constants& k) {
  const double p = s.hist[0];
  if (p * s.e > 0 && s.e * s.d < 0) {
    s.votes += 1;
    if (k.tracking && s.votes >= s.threshold) {
      s.votes = 0;
      s.E += k.move;
      s.threshold = s.threshold < k.cdr_count ? s.threshold + 1 : k.cdr_count;
    }
  } else if (p * s.e < 0 && s.e * s.d > 0) {
    s.votes -= 1;
    if (k.tracking && s.votes <= -s.threshold) {
      s.votes = 0;
      s.E -= k.move;
      s.threshold = s.threshold < k.cdr_count ? s.threshold + 1 : k.cdr_count;
    }
  }
}

// Data sampler: at a data instant the decision, the phase vote and the bit's clock time, and
// the next data instant half a unit interval after the next edge.
RX_INLINE void dataSampler(rx_instance* inst, Work& s, const Constants& k, double y) {
  if (s.F < 0) {
    const double data = (s.F + 1) * y - s.F * s.y_prev;
    s.d = data > 0 ? 0.5 : -0.5;
    phaseVote(s, k);
    // The flag rises: the clock time of this bit is its edge, half a unit interval before
    // the decision. An edge in this same sample (under two samples per bit) counts too.
    if (s.clock_flag == 0) pushClock(inst, s.last_edge_time);
    s.clock_flag = 1;
    s.F = k.half_spu + s.E;
  } else {
    s.F -= 1;
  }
}

// DFE: 0 off, 1 fixed taps, 2 adaptive taps. The work values live in locals for the block so
// that they stay in registers; the loops over taps and states have fixed lengths and unroll to
// plain scalar code, and every step is inlined. Each sample's output comes from the states at
// its start; the states' step for the next sample, which nothing else in the sample feeds, is
// taken first, so that the processor works on it beside the feedback and the clock recovery.
// Bypassed, the states are never read and stay where they are.
template <bool kFilter, int kDfe>
RX_INLINE void blockLoop(rx_instance* inst, double* wave, long count) {
  const Constants k = constantsOf(inst);
  Work s;
  copyWork(s, inst->path);
  double u = inst->last_input, y = inst->last_output;
  for (long i = 0; i < count; ++i) {
    u = wave[i];
    y = kFilter ? filterOutput(s, k) : u;
    if (kFilter) filterStep(s, k, u);
    if (kDfe != 0) {
#define RX_TAP(j) feedTap<kDfe == 2, j>(s, k, y);
      RX_EACH_TAP(RX_TAP)
#undef RX_TAP
    }
    edgeSampler(s, k, y);
    dataSampler(inst, s, k, y);
    s.y_prev = y;
    s.n += 1;
    wave[i] = y;
  }
  copyWork(inst->path, s);
  inst->last_input = u;
  inst->last_output = y;
#define RX_TAP(j) inst->taps[j] = s.t[j];
  RX_EACH_TAP(RX_TAP)
#undef RX_TAP
}

// The block loop in three builds of the same code: plain x86-64, one that rounds toward zero
// with SSE4.1's instruction, and one with AVX-512's 32 registers, which keep the work values
// out of memory. None fuses a multiply with an add (the file is compiled without contraction),
// so all three give the same bits; the widest the processor has is used. The AVX-512 build
// takes AVX-512VL too, so that it moves values between the upper 16 registers with 128-bit
// instructions: a 512-bit one would leave those registers' upper halves in use (vzeroupper
// does not clear registers 16 to 31), and some processors then keep half their vector ports
// closed to the scalar arithmetic that follows, or their clock lowered.
template <bool kFilter, int kDfe>
void runPlain(rx_instance* inst, double* wave, long count) {
  blockLoop<kFilter, kDfe>(inst, wave, count);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RX_X86_BUILDS 1
template <bool kFilter, int kDfe>
__attribute__((target("sse4.1"))) void runSse41(rx_instance* inst, double* wave, long count) {
  blockLoop<kFilter, kDfe>(inst, wave, count);
}

template <bool kFilter, int kDfe>
__attribute__((target("avx512f,avx512vl"))) void runAvx512(rx_instance* inst, double* wave,
                                                           long count) {
  blockLoop<kFilter, kDfe>(inst, wave, count);
}

int widestBuild() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return 2;
  return __builtin_cpu_supports("sse4.1") ? 1 : 0;
}
#else
#define RX_X86_BUILDS 0
int widestBuild() { return 0; }
#endif

std::atomic<int>& chosenBuild() {
  static std::atomic<int> chosen(widestBuild());
  return chosen;
}

int loopBuild() { return chosenBuild().load(std::memory_order_relaxed); }

}  // namespace

double rx_model_step_limit(int row) {
  if (row < 0 || row >= RX_FILTER_ROWS) return 0;
  const peaking_filter_row& r = peaking_filter_table[row];
  // A is block lower triangular: its eigenvalues are those of the two 2x2 diagonal blocks.
  std::complex<double> ev[4];
  blockEigen(r.a00, r.a01, r.a10, ev);
  blockEigen(r.a22, r.a23, r.a32, ev + 2);
  double limit = modeLimit(ev[0]);
  for (int k = 1; k < 4; ++k) limit = std::fmin(limit, modeLimit(ev[k]));
  return limit;
}

void rx_model_initialize(rx_instance* inst) {
  rx_signal_path& s = inst->path;
  s = rx_signal_path{};
  s.step = inst->params.sample_interval;
  s.filter = peaking_filter_table[(int)std::trunc(inst->params.Peaking_Filter_Config)];
  s.spu = inst->params.bit_time / inst->params.sample_interval;
  s.n = 0;
  s.E = 0;
  s.F = s.spu / 2;
  s.y_prev = 0;
  s.e = 0;
  s.d = -0.5;
  for (double& h : s.hist) h = -0.5;
  s.votes = 0;
  s.threshold = 2;
  s.clock_flag = 1;
  s.last_edge_time = 0;
  for (int k = 0; k < 5; ++k) s.w[k] = s.t[k] = inst->taps[k];
  inst->backlog_first = inst->backlog_count = 0;
  inst->backlog_overflowed = false;
}

void rx_model_run(rx_instance* inst, double* wave, long count) {
  const rx_params& P = inst->params;
  const bool filter = P.Peaking_Filter_Mode != 1;
  const int dfe = P.DFE_Mode == 1 ? 0 : P.DFE_Mode == 3 ? 2 : 1;
  typedef void (*Loop)(rx_instance*, double*, long);
  static const Loop kinds[3][2][3] = {
      {{runPlain<false, 0>, runPlain<false, 1>, runPlain<false, 2>},
       {runPlain<true, 0>, runPlain<true, 1>, runPlain<true, 2>}},
#if RX_X86_BUILDS
      {{runSse41<false, 0>, runSse41<false, 1>, runSse41<false, 2>},
       {runSse41<true, 0>, runSse41<true, 1>, runSse41<true, 2>}},
      {{runAvx512<false, 0>, runAvx512<false, 1>, runAvx512<false, 2>},
       {runAvx512<true, 0>, runAvx512<true, 1>, runAvx512<true, 2>}},
#else
      {{runPlain<false, 0>, runPlain<false, 1>, runPlain<false, 2>},
       {runPlain<true, 0>, runPlain<true, 1>, runPlain<true, 2>}},
      {{runPlain<false, 0>, runPlain<false, 1>, runPlain<false, 2>},
       {runPlain<true, 0>, runPlain<true, 1>, runPlain<true, 2>}},
#endif
  };
  kinds[loopBuild()][filter][dfe](inst, wave, count);
}

int rx_model_use_builds(int wanted) {
  const int best = widestBuild();
  const int use = wanted < 0 ? 0 : (wanted > best ? best : wanted);
  chosenBuild().store(use);
  return use;
}

void rx_clock_begin(rx_instance* inst, double* clock_times, long wave_size) {
  inst->clock_times = clock_times;
  inst->clock_count = 0;
  inst->clock_room = 0;
  if (!clock_times || wave_size <= 0) return;
  // Unit intervals the block spans; the slack keeps a whole number computed a rounding above
  // itself from taking one entry more than the host counted.
  const double bits = (double)wave_size * inst->sample_interval / inst->bit_time;
  inst->clock_room = bits >= (double)wave_size ? (int64_t)wave_size
                                               : (int64_t)std::ceil(bits * (1 - 1e-9));
  while (inst->backlog_count > 0 && inst->clock_count < inst->clock_room) {
    clock_times[inst->clock_count++] = inst->backlog[inst->backlog_first];
    inst->backlog_first = (inst->backlog_first + 1) % RX_CLOCK_BACKLOG;
    --inst->backlog_count;
  }
}

void rx_clock_end(rx_instance* inst) {
  if (inst->clock_times) inst->clock_times[inst->clock_count] = -1.0;
  inst->clock_times = nullptr;  // the host's array is only valid during the call
}

void rx_model_terminate(rx_instance*) {}
