// The receiver's signal path against its plainest per-sample statement: a dense 4x4 system whose
// derivative is evaluated three times per sample, every tap quantised by a division, the
// filter row looked up at every sample and the clock-flag detector run after each sample. The
// model's block loop must give the same outputs, taps and clock times for every setting and
// every cut of the waveform into blocks.
#include <map>

#include "rx_test_model.h"

namespace {

using namespace rxtest;

// The settings by name, with the model's defaults.
struct Settings {
  // Every name PlainPath reads through P() must be a key here: paramString overwrites entries with
  // at(), so a Case naming any other key throws std::out_of_range.
  std::map<std::string, double> v = {
      {"CDR_Count", 16},     {"CDR_Mode", 2},      {"CDR_Ref", 0},
      {"CDR_Step", 0.008},   {"DFE_Gain", 3e-6},   {"DFE_Max_Tap", 1},
      {"DFE_Min_Tap", -1},   {"DFE_Mode", 3},      {"DFE_Tap_Step", 1e-6},
      {"Peaking_Filter_Config", 1}, {"Peaking_Filter_Mode", 2}};
  // Initial taps. paramString fills only as many as a Case lists, and the rest stay 0.
  double taps[5] = {0, 0, 0, 0, 0};
};

class PlainPath {
 public:
  // The settings map is copied, so later edits to the Settings do not reach the path. spu_ is
  // samples per unit interval: 100e-12 / 3.125e-12 gives 32, so F_ starts at 16.
  PlainPath(const Settings& s, double ts, double ui) : p_(s.v), ts_(ts) {
    for (int k = 0; k < 5; ++k) taps_[k] = s.taps[k];
    spu_ = ui / ts;
    F_ = spu_ / 2;
    for (double& h : hist_) h = -0.5;
  }

  // Filled by step() each time the flag rises. It is compared with the model's concatenated clock
  // lists.
  std::vector<double> clocks;  // every clock time so far

  // The output parameters with the taps applied to the last sample, as "%g" writes them.
  std::string outputText() const {
    // Reports t_, the quantised taps that shaped the last output, not the unquantised weights w_.
    std::string text = "(tessaly_QN_rx(DFE_TAPS";
    char num[48];
    for (int k = 0; k < 5; ++k) {
      std::snprintf(num, sizeof num, "(tap%d %g)", k + 1, t_[k]);
      text += num;
    }
    return text + "))";
  }

  // Each sample is replaced by its output. The output is taken before update() integrates that
  // sample's input, so the filter output lags the input by one step; swapping the two calls would
  // change every output.
  void run(std::vector<double>& wave) {
    for (double& v : wave) {
      const double u = v;
      v = step(u);
      update(u);
    }
  }

 private:
  // at() throws on a name missing from the settings map rather than inserting a zero.
  double P(const char* name) const { return p_.at(name); }

  // Clears A_ and writes only the seven coefficients the table row carries, plus the fixed
  // A_[2][0] = 1. Columns 8 to 11 are the output row c_. The table is read once per process
  // through the function-local static.
  void loadRow(int r) {
    static const std::vector<std::vector<double>> table = readTable("peaking_filter_table.tsv");
    // Column 0 is the row label, so the coefficients start at t[1]. at() throws if the
    // configuration names a row past the end of the table.
    const std::vector<double>& t = table.at((size_t)r);  // row, a00 a10 a01 a21 a22 a23 a32, c
    for (auto& line : A_)
      for (double& a : line) a = 0;
    A_[0][0] = t[1];
    A_[1][0] = t[2];
    A_[0][1] = t[3];
    A_[2][1] = t[4];
    A_[2][2] = t[5];
    A_[2][3] = t[6];
    A_[3][2] = t[7];
    A_[2][0] = 1;
    for (int i = 0; i < 4; ++i) c_[i] = t[8 + i];
    row_ = r;
  }

  // Truncates toward zero onto a multiple of step. q(0.05, 0.003) = 0.003 * trunc(16.67) = 0.048,
  // and q(-0.05, 0.003) = -0.048, so quantised limits sit inside the limits.
  static double q(double v, double step) { return step * std::trunc(v / step); }

  double step(double u) {
    // The row is the truncated setting, so 7.9 selects row 7. row_ starts at -1, which forces a
    // load on the first sample; after that a row is reloaded only when it changes.
    const int r = (int)std::trunc(P("Peaking_Filter_Config"));
    if (r != row_) loadRow(r);
    double y = u;
    // Any mode other than exactly 1 filters, 1.5 included. The output is c·x of the state before
    // this sample is integrated.
    if (P("Peaking_Filter_Mode") != 1)
      y = c_[0] * x_[0] + c_[1] * x_[1] + c_[2] * x_[2] + c_[3] * x_[3];
    // On the first sample the sampling countdown, the decision history and both tap sets restart
    // from the initial taps.
    if (n_ == 0) {
      F_ = spu_ / 2;
      for (int k = 0; k < 5; ++k) {
        hist_[k] = -0.5;
        w_[k] = t_[k] = taps_[k];
      }
    }
    // Taps are applied unless the mode is exactly 1, and they adapt only at exactly 3. So 2.5
    // applies fixed taps.
    if (P("DFE_Mode") != 1) {
      // The adaptation gain is normalised to 32 samples per bit. At 32 samples it is DFE_Gain
      // itself; at 16 it is doubled.
      const double gain = P("DFE_Gain") * 32.0 / spu_;
      for (int k = 0; k < 5; ++k) {
        // y grows tap by tap, so tap k adapts on the partial sum of taps 0..k. The new t_[k] only
        // acts from the next sample.
        y += hist_[k] * t_[k];
        if (P("DFE_Mode") == 3) {
          w_[k] -= gain * y * hist_[k];
          t_[k] = q(w_[k], P("DFE_Tap_Step"));
          // The limit test uses the unquantised weight. On overflow the weight is pinned to the
          // limit and the applied tap to its quantised value, for example 0.048 for a limit of
          // 0.05 with step 0.003.
          if (w_[k] > P("DFE_Max_Tap")) {
            w_[k] = P("DFE_Max_Tap");
            t_[k] = q(P("DFE_Max_Tap"), P("DFE_Tap_Step"));
          } else if (w_[k] < P("DFE_Min_Tap")) {
            w_[k] = P("DFE_Min_Tap");
            t_[k] = q(P("DFE_Min_Tap"), P("DFE_Tap_Step"));
          }
        }
      }
    }
    // E_ counts samples down to the next edge point, which has passed once E_ goes negative. Its
    // time and value are interpolated between the previous and this sample. E_ = -0.25 gives time
    // ts*(n-0.25) and value 0.75*y + 0.25*yPrev.
    if (E_ < 0) {
      lastEdge_ = ts_ * (n_ + E_);
      e_ = (E_ + 1) * y - E_ * yPrev_ > 0 ? 0.5 : -0.5;
      for (int k = 4; k > 0; --k) hist_[k] = hist_[k - 1];
      hist_[0] = d_;
      flag_ = 0;
      // The next edge is one unit interval, scaled by CDR_Ref, after this one. The minus one
      // accounts for this sample.
      E_ += (1 + P("CDR_Ref")) * spu_ - 1;
    } else {
      E_ -= 1;
    }
    // F_ counts down to the data sampling point, which is re-armed half a unit interval after the
    // next edge. The decision d_ is interpolated the same way as the edge value.
    if (F_ < 0) {
      d_ = (F_ + 1) * y - F_ * yPrev_ > 0 ? 0.5 : -0.5;
      const double p = hist_[0];
      // The phase step in samples: with the defaults, 0.008 * 32 = 0.256.
      const double move = (1 + P("CDR_Ref")) * P("CDR_Step") * spu_;
      const double count = P("CDR_Count");
      // p is the decision before d_. An edge agreeing with the previous bit but not the new one
      // votes to delay the edge; the opposite pattern votes to advance it.
      if (p * e_ > 0 && e_ * d_ < 0) {
        votes_ += 1;
        // Only mode exactly 2 moves the phase, so 1.5 counts votes without acting. The vote
        // threshold starts at 2 and rises by one per move up to CDR_Count, for example 2, 3 … 9,
        // then it stays at 9.
        if (P("CDR_Mode") == 2 && votes_ >= threshold_) {
          votes_ = 0;
          E_ += move;
          threshold_ = threshold_ < count ? threshold_ + 1 : count;
        }
      } else if (p * e_ < 0 && e_ * d_ > 0) {
        votes_ -= 1;
        if (P("CDR_Mode") == 2 && votes_ <= -threshold_) {
          votes_ = 0;
          E_ -= move;
          threshold_ = threshold_ < count ? threshold_ + 1 : count;
        }
      }
      // flag_ is 1 after a data sample and 0 after an edge. A rise from 0 to 1 records the last
      // edge time.
      flag_ = 1;
      F_ = spu_ / 2 + E_;
    } else {
      F_ -= 1;
    }
    yPrev_ = y;
    n_ += 1;
    // armed_ stops a record on the first sample, where flag_ starts at 1 and prevFlag_ at 0.
    if (armed_ && prevFlag_ == 0 && flag_ == 1) clocks.push_back(lastEdge_);
    armed_ = true;
    prevFlag_ = flag_;
    return y;
  }

  // f = A·x, with the input entering only the first state, negatively.
  void derivative(const double x[4], double u, double f[4]) const {
    for (int i = 0; i < 4; ++i)
      f[i] = A_[i][0] * x[0] + A_[i][1] * x[1] + A_[i][2] * x[2] + A_[i][3] * x[3];
    f[0] -= u;
  }

  // A three-stage Runge–Kutta step (Ralston's third order: stages at h/2 and 3h/4, weights 2/9,
  // 1/3 and 4/9). The input is held constant over the step.
  void update(double u) {
    const double h = ts_;
    double f0[4], f1[4], f2[4], x1[4], x2[4];
    derivative(x_, u, f0);
    for (int i = 0; i < 4; ++i) x1[i] = x_[i] + (h / 2) * f0[i];
    derivative(x1, u, f1);
    for (int i = 0; i < 4; ++i) x2[i] = x_[i] + (3 * h / 4) * f1[i];
    derivative(x2, u, f2);
    for (int i = 0; i < 4; ++i)
      x_[i] += h * (2.0 / 9.0 * f0[i] + 1.0 / 3.0 * f1[i] + 4.0 / 9.0 * f2[i]);
  }

  std::map<std::string, double> p_;
  double ts_, spu_, taps_[5];
  int row_ = -1;
  double A_[4][4] = {}, c_[4] = {}, x_[4] = {};
  // n_ is the sample count. E_ and F_ are countdowns in samples to the next edge and the next data
  // sample. d_ is the last decision.
  double n_ = 0, E_ = 0, F_, yPrev_ = 0, e_ = 0, d_ = -0.5, hist_[5];
  // votes_ is the signed phase vote, and threshold_ is the votes needed to move. w_ holds the
  // unquantised tap weights and t_ the applied taps.
  double votes_ = 0, threshold_ = 2, flag_ = 1, lastEdge_ = 0, w_[5] = {}, t_[5] = {};
  bool armed_ = false;
  double prevFlag_ = 0;
};

struct Case {
  const char* what;
  std::vector<std::pair<const char*, double>> set;
  std::vector<double> taps;  // initial taps
  double ts, ui;
};

// Writes each override into the Settings and into the parameter text alike. "%.17g" makes the
// model parse exactly the double the reference uses.
std::string paramString(const Case& c, Settings& s) {
  std::string text;
  char num[64];
  for (const auto& kv : c.set) {
    s.v.at(kv.first) = kv.second;
    std::snprintf(num, sizeof num, "%.17g", kv.second);
    text += std::string("(") + kv.first + " " + num + ") ";
  }
  if (!c.taps.empty()) {
    text += "(DFE_TAPS";
    for (size_t k = 0; k < c.taps.size(); ++k) {
      s.taps[k] = c.taps[k];
      std::snprintf(num, sizeof num, " (tap%d %.17g)", (int)k + 1, c.taps[k]);
      text += num;
    }
    text += ")";
  }
  return rx(text);
}

// Samples per bit: 32, 16, 16, 16, 16, 16, 12.5 and 16, so the fractional case makes E_ and F_
// non-integer.
const Case kCases[] = {
    {"defaults, 32 samples per bit", {}, {}, 3.125e-12, 100e-12},
    {"row 0, fast adaptation and phase steps",
     {{"Peaking_Filter_Config", 0}, {"DFE_Gain", 1e-4}, {"CDR_Step", 0.03}, {"CDR_Count", 9}},
     {},
     10e-12,
     160e-12},
    {"row 25, fixed taps, slow clock",
     {{"Peaking_Filter_Config", 25}, {"DFE_Mode", 2}, {"CDR_Ref", -2e-4}},
     {0.05, -0.02, 0.01},
     8e-12,
     128e-12},
    {"row 12, no DFE, fixed clock phase",
     {{"Peaking_Filter_Config", 12}, {"DFE_Mode", 1}, {"CDR_Mode", 1}, {"CDR_Ref", 3e-4}},
     {},
     10e-12,
     160e-12},
    {"filter bypassed, taps held at quantised limits",
     {{"Peaking_Filter_Mode", 1},
      {"DFE_Gain", 1e-3},
      {"DFE_Tap_Step", 0.003},
      {"DFE_Max_Tap", 0.05},
      {"DFE_Min_Tap", -0.05}},
     {0.04, 0, -0.04, 0, 0.02},
     10e-12,
     160e-12},
    {"modes between their whole values",
     {{"Peaking_Filter_Mode", 1.5},
      {"DFE_Mode", 2.5},
      {"CDR_Mode", 1.5},
      {"Peaking_Filter_Config", 7.9}},
     {0.1},
     10e-12,
     160e-12},
    {"12.5 samples per bit, tap step far below an integer quotient",
     {{"DFE_Tap_Step", 1e-12}, {"DFE_Gain", 1e-3}, {"DFE_Max_Tap", 0.2}, {"CDR_Step", 0.1},
      {"CDR_Count", 8}},
     {},
     8e-12,
     100e-12},
    {"adaptive taps at their default gain from non-zero starting taps",
     {{"Peaking_Filter_Config", 18}, {"DFE_Mode", 3}},
     {-0.3, 0.2, -0.1, 0.05, -0.025},
     6e-12,
     96e-12},
};

// Runs the model over the wave cut into blocks of the given sizes (cycled); returns the output
// and the clock times in order.
void runCut(const std::string& params, double ts, double ui, const std::vector<double>& in,
            const std::vector<size_t>& cut, std::vector<double>& out, std::vector<double>& clocks,
            std::string& text) {
  Model m(params, ts, ui);
  ASSERT_EQ(m.status, 1) << m.msg;
  out.clear();
  clocks.clear();
  // The cut sizes repeat, so {7, 33, 1000} gives 7, 33, 1000, 7 … and the last block is clipped to
  // what remains.
  for (size_t at = 0, k = 0; at < in.size(); ++k) {
    const size_t n = std::min(cut[k % cut.size()], in.size() - at);
    std::vector<double> block(in.begin() + (long)at, in.begin() + (long)(at + n));
    std::vector<double> part = m.run(block);
    out.insert(out.end(), block.begin(), block.end());
    clocks.insert(clocks.end(), part.begin(), part.end());
    at += n;
  }
  // The model's output parameters after the last block.
  text = m.out;
}

TEST(RxPathReference, BlockLoopEqualsThePlainPerSampleForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Settings s;
    const std::string params = paramString(c, s);
    const double spu = c.ui / c.ts;
    // Both paths get the same wave. At 1500 bits, the assertion below needs a clock for nearly
    // every bit.
    const std::vector<double> in = lossyWave(1500, spu, 0x35);

    PlainPath plain(s, c.ts, c.ui);
    std::vector<double> expected = in;
    plain.run(expected);
    ASSERT_GT(plain.clocks.size(), 1400u);

    const std::vector<std::vector<size_t>> cuts = {{in.size()}, {1}, {7, 33, 1000}, {64}};
    for (const auto& cut : cuts) {
      SCOPED_TRACE("first block of " + std::to_string(cut[0]) + " samples");
      std::vector<double> out, clocks;
      std::string text;
      runCut(params, c.ts, c.ui, in, cut, out, clocks, text);
      ASSERT_EQ(out.size(), expected.size());
      size_t worst = 0;
      for (size_t i = 0; i < out.size(); ++i)
        if (!(std::fabs(out[i] - expected[i]) <= 1e-12)) worst = worst ? worst : i + 1;
      EXPECT_EQ(worst, 0u) << "first difference at sample " << worst - 1;
      // The model may hold back up to two clock times for a later call.
      expectSameClocks(plain.clocks, clocks);
      EXPECT_EQ(text, plain.outputText());  // the taps applied to the last sample
    }
  }
}

}  // namespace
