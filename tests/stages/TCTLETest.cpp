#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCTLE.h"
#include "TCTLEAdp.h"
#include "TEncDecUtil.h"
#include "TException.h"
#include "TFFE.h"
#include "TLogger.h"
#include "TSpectrum.h"
#include "TValueError.h"
#include "topdefine.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

const std::string kData = STAGES_TEST_DATA;
const double kTwoPi = 6.283185307179586;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = 1e-12, double tb = 32e-12)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TCTLE> ctle(const std::string& name = "CTLE") {
    return make<TCTLE>(name);
  }
};

// Numeric CSV columns after a header line.
std::vector<std::vector<double> > readColumns(const std::string& path, std::string* header = nullptr) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  if (header) *header = line;
  std::vector<std::vector<double> > cols;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream cells(line);
    std::string cell;
    size_t c = 0;
    while (std::getline(cells, cell, ',')) {
      if (cols.size() <= c) cols.resize(c + 1);
      cols[c++].push_back(std::stod(cell));
    }
  }
  return cols;
}

struct RefPoint {
  double f, magDb, phase;
};

// Lines "case f magdB phase" of a reference file made by ref/make_ctle_reference.py.
std::vector<RefPoint> readRef(const std::string& file, const std::string& which) {
  std::ifstream in(kData + "/" + file);
  std::string line;
  std::vector<RefPoint> out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name;
    RefPoint p;
    row >> name;
    if (name != which) continue;
    row >> p.f >> p.magDb >> p.phase;
    out.push_back(p);
  }
  return out;
}

std::complex<double> dtft(const std::vector<double>& h, double ts, double f) {
  std::complex<double> sum(0.0, 0.0);
  const double w = -kTwoPi * f * ts;
  for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, w * static_cast<double>(n));
  return sum;
}

double sumOf(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// Largest deviation in dB of the taps' response from the reference, up to fMax.
double worstDb(const std::vector<double>& taps, double ts, const std::vector<RefPoint>& ref,
               double fMax) {
  double worst = 0.0;
  for (const RefPoint& p : ref) {
    if (p.f > fMax) break;
    const double db = 20 * std::log10(std::abs(dtft(taps, ts, p.f)));
    worst = std::max(worst, std::fabs(db - p.magDb));
  }
  return worst;
}

// An empty list is left out: the parameter syntax has no empty quoted text.
std::string pzItems(const char* poles, const char* zeros, const char* ofst) {
  std::string items = std::string("(CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_OFST ") + ofst + ")";
  if (*poles) items += std::string(" (CTLE_PARM_POLE \"") + poles + "\")";
  if (*zeros) items += std::string(" (CTLE_PARM_ZERO \"") + zeros + "\")";
  return items;
}

std::string fileItems(const std::string& path, int column) {
  return "(CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + path + "\") (CTLE_PARM_INDX " +
         std::to_string(column) + ")";
}

}  // namespace

TEST(TCTLE, PrototypeKeysAndDefaults) {
  TCTLE proto;
  EXPECT_EQ(proto.getTypeTag(), "CTLE");
  EXPECT_EQ(proto.getInstName(), "CTLE");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_EQ(proto.getCfgKeys().size(), 12u);
  EXPECT_FALSE(proto.isNLTV());

  Setting s("");
  auto ctle = s.ctle();
  const std::vector<std::string> keys = {
      "CTLE_PARM_MODE", "CTLE_PARM_TYPE", "CTLE_PARM_FILE", "CTLE_PARM_INDX",
      "CTLE_PARM_PEAK", "CTLE_PARM_BW",   "CTLE_PARM_BOOST", "CTLE_PARM_OFST",
      "CTLE_PARM_POLE", "CTLE_PARM_ZERO", "CTLE_OUPT_FILE", "CTLE_ISENABLED"};
  const std::vector<std::string> descs = {
      "CTLE mode",
      "Data type",
      "FD response file",
      "FD response file beginning id",
      "The location of the desired peak in the frequency response.",
      "The natural (or, unequalized) signal path bandwidth.",
      "The desired relative magnitude of the peak (dB). (mag(H(0)) = 1)",
      "The d.c. offset of the CTLE gain curve (dB) (manual mode)",
      "List of up to 3 poles in GHz (like p of matlab's zp2tf)",
      "List of up to 2 zeros in GHz (like z of matlab's zp2tf)",
      "Output generated FD array for checking purpose",
      "is CTLE enabled (if not, just pass through)"};
  EXPECT_EQ(ctle->getCfgKeys(), keys);
  EXPECT_EQ(ctle->getCfgDesc(), descs);
  for (int i = 0; i < TCTLE::ISENABLED; ++i) EXPECT_EQ(ctle->getCfgVals()[i], "");
  EXPECT_EQ(ctle->getCfgVals()[TCTLE::ISENABLED], "T");
  EXPECT_EQ(ctle->getCtleAdp(), nullptr);
  EXPECT_TRUE(ctle->reset());
}

TEST(TCTLE, InstanceNamesRenameKeysAndTheAdaptiveStage) {
  Setting s("(CTLE2_PARM_MODE \"my_CtleAdp\") (CTLE_PARM_MODE CTLE_MODE_PASSIVE) "
            "(CADP2_NUM_LOCK 3) (CTLE2_ISENABLED no)");
  auto second = s.ctle("CTLE2");
  EXPECT_EQ(second->getCfgKeys()[TCTLE::PARM_MODE], "CTLE2_PARM_MODE");
  EXPECT_EQ(second->getCfgKeys()[TCTLE::OUPT_FILE], "CTLE2_OUPT_FILE");
  EXPECT_EQ(second->getCfgKeys()[TCTLE::ISENABLED], "CTLE2_ISENABLED");
  EXPECT_EQ(second->getCfgVals()[TCTLE::PARM_MODE], "my_CtleAdp");
  EXPECT_EQ(second->getCfgVals()[TCTLE::ISENABLED], "no");
  const TCTLEAdp* adp = second->getCtleAdp();
  ASSERT_NE(adp, nullptr);
  EXPECT_EQ(adp->getInstName(), "CADP2");
  EXPECT_EQ(adp->getTypeTag(), "CADP");
  EXPECT_EQ(adp->getCfgKeys()[TCTLEAdp::NUM_LOCK], "CADP2_NUM_LOCK");
  EXPECT_EQ(adp->getCfgVals()[TCTLEAdp::NUM_LOCK], "3");

  auto first = s.ctle("CTLE");
  EXPECT_EQ(first->getCfgVals()[TCTLE::PARM_MODE], "CTLE_MODE_PASSIVE");
  EXPECT_EQ(first->getCtleAdp(), nullptr);

  std::unique_ptr<TSubStage> copy(first->clone("CTLE7", &s.tree, s.model.get()));
  ASSERT_NE(dynamic_cast<TCTLE*>(copy.get()), nullptr);
  EXPECT_EQ(copy->getCfgKeys()[TCTLE::PARM_POLE], "CTLE7_PARM_POLE");
}

TEST(TCTLE, UnknownDataTypeFailsWithMessage21) {
  for (const char* type : {"", "(CTLE_PARM_TYPE CTLE_DATA_NONE)"}) {
    SCOPED_TRACE(type);
    Setting s(type);
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(log.has("E[021]: Required Config setting CTLE_PARM_TYPE is not set or invalid."));
    EXPECT_TRUE(ctle->getImpResp().empty());
  }
}

TEST(TCTLE, SinglePoleResponseVector) {
  Setting s(pzItems("1", "", "0"));
  auto ctle = s.ctle();
  std::vector<double> resp;
  ASSERT_TRUE(ctle->getDataFrPoleZero(resp));
  ASSERT_EQ(resp.size(), 3000u);
  EXPECT_EQ(resp[0], 0.0);
  EXPECT_EQ(resp[1000], 1.0);
  EXPECT_EQ(resp[1001], 0.0);
  EXPECT_DOUBLE_EQ(resp[999], 49.95e9);
  for (int i = 1; i < 1000; ++i) {
    const double x = resp[i] / 1e9;
    ASSERT_NEAR(resp[1000 + 2 * i], 1 / std::sqrt(1 + x * x), 1e-12) << i;
    ASSERT_NEAR(resp[1000 + 2 * i + 1], -std::atan(x), 1e-12) << i;
  }
  EXPECT_NEAR(resp[1000 + 2 * 20], std::sqrt(0.5), 1e-12);  // the corner at 1 GHz
}

// The pole/zero response on its grid against scipy's freqs_zpk.
TEST(TCTLE, PoleZeroResponseMatchesScipy) {
  struct Case {
    const char* name;
    const char* poles;
    const char* zeros;
    const char* ofst;
  };
  for (const Case& c : {Case{"A", "1", "", "0"}, Case{"B", "3,12, 25", "1.5 -6", "-3"},
                        Case{"C", "8 20", "2", "-6"}, Case{"D", "4 15 30", "2", "0"}}) {
    SCOPED_TRACE(c.name);
    Setting s(pzItems(c.poles, c.zeros, c.ofst));
    auto ctle = s.ctle();
    std::vector<double> resp;
    ASSERT_TRUE(ctle->getDataFrPoleZero(resp));
    const std::vector<RefPoint> ref = readRef("ctle_pz_ref.txt", c.name);
    ASSERT_EQ(ref.size(), 500u);
    for (const RefPoint& p : ref) {
      const int i = static_cast<int>(std::lround(p.f / 5e7));
      if (i >= 1000) break;
      ASSERT_NEAR(20 * std::log10(resp[1000 + 2 * i]), p.magDb, 1e-9) << p.f;
      ASSERT_NEAR(resp[1000 + 2 * i + 1], p.phase, 1e-9) << p.f;
    }
  }
}

TEST(TCTLE, PoleAndZeroListsTable) {
  auto vectorOf = [](const std::string& items) {
    Setting s(items);
    auto ctle = s.ctle();
    std::vector<double> resp;
    EXPECT_TRUE(ctle->getDataFrPoleZero(resp));
    return resp;
  };
  // Commas and blanks separate alike, signs are dropped.
  EXPECT_EQ(vectorOf(pzItems("1.5,-2", "", "0")), vectorOf(pzItems("1.5 2", "", "0")));
  // Tabs and line breaks too; separators leading the list make no empty item.
  EXPECT_EQ(vectorOf(pzItems("\t1.5\n2\r\n", "", "0")), vectorOf(pzItems("1.5 2", "", "0")));
  EXPECT_EQ(vectorOf(pzItems(",1", "", "0")), vectorOf(pzItems("1", "", "0")));
  // No poles and no zeros: the gain everywhere.
  const std::vector<double> flat = vectorOf(pzItems("", "", "-6"));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NEAR(flat[1000 + 2 * i], std::pow(10.0, -6 / 20.0), 1e-15);
    ASSERT_EQ(flat[1000 + 2 * i + 1], 0.0);
  }

  struct Bad {
    std::string items;
    std::string raised;
  };
  for (const Bad& b : {Bad{pzItems("1", "x2", "0"), "x2"},
                       Bad{"(CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE 1)", ""},
                       Bad{pzItems("1", "", "zero"), "zero"}}) {
    SCOPED_TRACE(b.items);
    Setting s(b.items);
    auto ctle = s.ctle();
    try {
      ctle->setup();
      ADD_FAILURE() << "no error raised";
    } catch (const std::string& text) {
      EXPECT_EQ(text, b.raised);
    }
  }

  // A pole or zero at 0 Hz would make the gain constant infinite.
  Setting z(pzItems("1", "0", "0"));
  auto ctle = z.ctle();
  LogCapture log;
  EXPECT_FALSE(ctle->setup());
  EXPECT_TRUE(log.has("[021]: Required Config setting CTLE_PARM_ZERO"));
}

// Gains in dB whose linear value a double cannot hold gave taps of infinity or NaN, handed to
// the host with success.
TEST(TCTLE, GainsBeyondADoubleAreRefused) {
  const std::string peaking =
      "(CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE CTLE_MODE_MANUAL) (CTLE_PARM_PEAK 5) "
      "(CTLE_PARM_BW 10)";
  struct Case {
    std::string items, key;
  };
  for (const Case& c :
       {Case{pzItems("6 20", "2", "4444444444444444444444444444"), "CTLE_PARM_OFST"},
        Case{pzItems("6 20", "2", "-7000"), "CTLE_PARM_OFST"},
        Case{peaking + " (CTLE_PARM_BOOST 6) (CTLE_PARM_OFST 1e30)", "CTLE_PARM_OFST"},
        Case{peaking + " (CTLE_PARM_BOOST 1e30) (CTLE_PARM_OFST 0)", "CTLE_PARM_BOOST"},
        Case{peaking + " (CTLE_PARM_BOOST -1e30) (CTLE_PARM_OFST 0)", "CTLE_PARM_BOOST"}}) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(log.has("[021]: Required Config setting " + c.key));
    for (double t : ctle->getImpResp()) ASSERT_TRUE(std::isfinite(t));
  }
}

// The taps against the analytic H(f) and their sum against the DC gain, at three sample
// intervals. The description is the spectrum up to 49.95 GHz only, and causal taps at Ts carry
// the aliasing of a response that does not vanish there, so the match is close at low
// frequencies and looser towards 20 GHz (a single pole sampled at 5 ps is 0.3 dB off there).
TEST(TCTLE, PoleZeroTapsMatchTheAnalyticResponse) {
  struct Case {
    const char* name;
    const char* poles;
    const char* zeros;
    const char* ofst;
  };
  for (const Case& c : {Case{"A", "1", "", "0"}, Case{"D", "4 15 30", "2", "0"},
                        Case{"C", "8 20", "2", "-6"}, Case{"B", "3 12 25", "1.5 6", "-3"}}) {
    const std::vector<RefPoint> ref = readRef("ctle_pz_ref.txt", c.name);
    const double dc = std::pow(10.0, std::atof(c.ofst) / 20);
    for (double ts : {1e-12, 2.5e-12, 5e-12}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ts * 1e12) + " ps");
      Setting s(pzItems(c.poles, c.zeros, c.ofst), ts);
      auto ctle = s.ctle();
      ASSERT_TRUE(ctle->setup());
      const std::vector<double>& h = ctle->getImpResp();
      EXPECT_NEAR(sumOf(h) / dc, 1.0, 2e-3);
      EXPECT_LE(worstDb(h, ts, ref, 5e9), 0.05);
      EXPECT_LE(worstDb(h, ts, ref, 20e9), 0.4);
    }
  }
}

namespace {

// The sample intervals a CTLE meets, 1 to 10 ps.
const double kIntervals[] = {1e-12, 2e-12, 3.125e-12, 5e-12, 7.5e-12, 10e-12};

struct PoleZeroSet {
  const char* poles;
  const char* zeros;
  const char* ofst;
};

// Poles and zeros from 0.1 to 50 GHz: slow poles under high-frequency peaks, poles at and near
// the description's top (49.95 GHz), a 40 dB peak, the example's CTLE.
const PoleZeroSet kPzSets[] = {
    {"0.1", "", "0"},          {"1", "", "0"},           {"1 8", "2", "0"},
    {"0.5 10", "1", "0"},      {"45", "", "0"},          {"50", "", "-3"},
    {"1 6 25", "0.5 2.5", "0"}, {"0.1 50", "0.2", "0"},  {"30 45", "10", "-6"},
    {"0.1 1 50", "0.5 20", "0"}, {"4 10", "1.5", "0"},   {"20 50", "0.1", "0"},
    {"2 40 50", "1 5", "-2"}};

// Numbers of a blank-separated list, in Hz from GHz.
std::vector<double> hertz(const char* list) {
  std::istringstream in(list);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v * 1e9);
  return out;
}

// The closed-form step response at t of g K prod(s + z) / prod(s + p) with s = j f (distinct
// real poles): g times the sum over the poles of the residue over the pole times
// (1 - exp(-2 pi p t)).
double closedFormStep(const std::vector<double>& p, const std::vector<double>& z, double g,
                      double t) {
  double k = 1.0;
  for (double v : p) k *= v;
  for (double v : z) k /= v;
  double step = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    double residue = k;
    for (double v : z) residue *= v - p[i];
    for (size_t j = 0; j < p.size(); ++j)
      if (j != i) residue /= p[j] - p[i];
    step += residue / p[i] * (1.0 - std::exp(-kTwoPi * p[i] * t));
  }
  return g * step;
}

}  // namespace

// The taps' sum is the DC gain the description states, 10^(OFST / 20), within 1e-4 of it, for
// every set of the table at every sample interval: a slow tail of small taps is kept, and
// neither the description's cut at its top nor the resampling at ts moves the DC gain.
TEST(TCTLE, DcGainIsTheStatedOneTable) {
  for (const PoleZeroSet& c : kPzSets) {
    const double dc = std::pow(10.0, std::atof(c.ofst) / 20);
    for (double ts : kIntervals) {
      SCOPED_TRACE(std::string("poles ") + c.poles + ", zeros " + c.zeros + " at " +
                   std::to_string(ts * 1e12) + " ps");
      Setting s(pzItems(c.poles, c.zeros, c.ofst), ts);
      auto ctle = s.ctle();
      ASSERT_TRUE(ctle->setup());
      EXPECT_NEAR(sumOf(ctle->getImpResp()) / dc, 1.0, 1e-4);
    }
  }
}

// The taps' running sum against the closed-form step response from 1 ns on (before, the
// description's top at 49.95 GHz shapes the edge), as far as 8 ns: the tail is the response's
// own, not cut short and not made up.
TEST(TCTLE, TapsFollowTheClosedFormStepResponse) {
  for (const PoleZeroSet& c : kPzSets) {
    const std::vector<double> p = hertz(c.poles), z = hertz(c.zeros);
    // Slower tails reach the description's 10 ns span; the 40 dB peak's edge reaches 1 ns.
    if (p.front() < 0.5e9 || (!z.empty() && z.front() < 0.5e9)) continue;
    const double dc = std::pow(10.0, std::atof(c.ofst) / 20);
    for (double ts : {1e-12, 3.125e-12, 1e-11}) {
      SCOPED_TRACE(std::string("poles ") + c.poles + ", zeros " + c.zeros + " at " +
                   std::to_string(ts * 1e12) + " ps");
      Setting s(pzItems(c.poles, c.zeros, c.ofst), ts);
      auto ctle = s.ctle();
      ASSERT_TRUE(ctle->setup());
      const std::vector<double>& h = ctle->getImpResp();
      double run = 0.0, worst = 0.0;
      for (size_t n = 0; (static_cast<double>(n) + 0.5) * ts <= 8e-9; ++n) {
        run += n < h.size() ? h[n] : 0.0;
        const double t = (static_cast<double>(n) + 0.5) * ts;  // the sum's midpoint in time
        if (t >= 1e-9) worst = std::max(worst, std::fabs(run - closedFormStep(p, z, dc, t)));
      }
      EXPECT_LE(worst, 6e-4 * dc);
    }
  }
}

// A pole at the description's top decays within picoseconds: its response ends within 2 ns
// at 1 ps, however the cut spectrum would ring.
TEST(TCTLE, BandEdgePolesGiveShortResponses) {
  for (const char* pole : {"45", "50"}) {
    Setting s(pzItems(pole, "", "0"), 1e-12);
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    EXPECT_LE(ctle->getImpResp().size(), 2000u) << pole << " GHz";
  }
}

namespace {

// The taps the whole way round, as the stage once made them: the description brought onto a
// power-of-two grid (phases unwrapped, magnitude and phase interpolated), its real part's top
// tenth of bins tapered by half a cosine and padded with zero bins until the transform's step
// is below ts / 8, the full inverse transform at ts, doubled after the first sample, cut where
// every tail from there on sums to less than 1e-5 of the real part at 0 Hz, and the difference
// from that value spread evenly over the taps.
// realAt, when given, is the description's closed form: its real part at the grid's own
// frequencies is taken in place of the interpolated one, as the stage does for poles and zeros.
std::vector<double> fullGridTaps(const std::vector<double>& resp, double ts,
                                 const std::function<double(double)>& realAt = nullptr) {
  const size_t n = resp.size() / 3;
  size_t p = 1;
  while (p < n) p *= 2;
  std::vector<double> f(resp.begin(), resp.begin() + n), mag(n), phase(n);
  double previous = 0.0;
  for (size_t k = 0; k < n; ++k) {
    mag[k] = resp[n + 2 * k];
    previous = TSpectrum::unwrap(previous, resp[n + 2 * k + 1]);
    phase[k] = previous;
  }
  std::vector<double> grid(p), re(p);
  const double gridStep = (f[n - 1] - f[0]) / static_cast<double>(p);
  size_t at = 0;
  for (size_t i = 0; i < p; ++i) {
    grid[i] = f[0] + static_cast<double>(i) * gridStep;
    while (at + 2 < n && f[at + 1] <= grid[i]) ++at;
    const double u = (grid[i] - f[at]) / (f[at + 1] - f[at]);
    const double m = mag[at] + u * (mag[at + 1] - mag[at]);
    const double ph = phase[at] + u * (phase[at + 1] - phase[at]);
    re[i] = n == p ? mag[i] * std::cos(phase[i]) : realAt ? realAt(grid[i]) : m * std::cos(ph);
  }
  if (n == p) grid = f;
  const size_t width = static_cast<size_t>(std::ceil(0.1 * static_cast<double>(p)));
  for (size_t k = p - width; k < p; ++k)
    re[k] *= 0.5 * (1.0 + std::cos(3.141592653589793 * static_cast<double>(k - (p - 1 - width)) /
                                   static_cast<double>(width)));
  const double df = (grid[p - 1] - grid[0]) / static_cast<double>(p - 1);
  size_t q = p;
  while (1.0 / (2.0 * static_cast<double>(q) * df) > ts / 8.0 && q < 524288) q *= 2;
  std::vector<double> spectrum(3 * q, 0.0), even;
  for (size_t i = 0; i < q; ++i) spectrum[i] = grid[0] + static_cast<double>(i) * df;
  for (size_t i = 0; i < p; ++i) spectrum[q + 2 * i] = re[i];
  EXPECT_TRUE(TSpectrum::getIFFT(spectrum, even, ts, 0.0));
  for (size_t i = 1; i < even.size(); ++i) even[i] *= 2.0;
  size_t keep = 1;
  double tail = 0.0;
  for (size_t i = even.size(); i-- > 0;) {
    tail += even[i];
    if (std::fabs(tail) >= 1e-5 * std::fabs(re[0])) {
      keep = i + 1;
      break;
    }
  }
  even.resize(keep);
  const double share = (re[0] - sumOf(even)) / static_cast<double>(keep);
  for (double& v : even) v += share;
  return even;
}

}  // namespace

// The stage takes the padded transform a residue at a time and keeps only the samples it
// interpolates; its taps are those of the whole grid within 1e-12.
TEST(TCTLE, TapsEqualTheFullGridTransform) {
  const PoleZeroSet sets[] = {{"1 6 25", "0.5 2.5", "0"}, {"4 10", "1.5", "-3"}, {"", "", ""}};
  for (const PoleZeroSet& set : sets) {
    // A peaking description at 1 ps has a million points: two coarser steps are enough.
    const bool peaking = *set.poles == 0;
    const std::string items =
        peaking ? "(CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE CTLE_MODE_PASSIVE) "
                  "(CTLE_PARM_PEAK 5) (CTLE_PARM_BW 10) (CTLE_PARM_BOOST 6)"
                : pzItems(set.poles, set.zeros, set.ofst);
    const std::vector<double> p = hertz(set.poles), z = hertz(set.zeros);
    const double g = std::pow(10.0, std::atof(set.ofst) / 20);
    // g K prod(s + z) / prod(s + p), s = j f.
    const auto realAt = [&](double f) {
      std::complex<double> h(g, 0.0);
      for (double v : p) h *= v / std::complex<double>(v, f);
      for (double v : z) h *= std::complex<double>(v, f) / v;
      return f < 1.0 ? g : h.real();
    };
    for (double ts : {1e-12, 3.125e-12, 1e-11}) {
      if (peaking && ts < 2e-12) continue;
      SCOPED_TRACE(items + " at " + std::to_string(ts * 1e12) + " ps");
      Setting s(items, ts, 32 * ts);
      auto ctle = s.ctle();
      ASSERT_TRUE(ctle->setup());
      std::vector<double> resp;
      ASSERT_TRUE(peaking ? ctle->getDataFrEQParms(resp) : ctle->getDataFrPoleZero(resp));
      const std::vector<double> want =
          peaking ? fullGridTaps(resp, ts) : fullGridTaps(resp, ts, realAt);
      const std::vector<double>& h = ctle->getImpResp();
      ASSERT_EQ(h.size(), want.size());
      double worst = 0.0;
      for (size_t i = 0; i < h.size(); ++i) worst = std::max(worst, std::fabs(h[i] - want[i]));
      EXPECT_LE(worst, 1e-12);
    }
  }
}

namespace {

std::string peakItems(const char* mode, double peak, double bw, double boost, double ofst) {
  std::ostringstream out;
  out << "(CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE " << mode << ") (CTLE_PARM_PEAK "
      << peak << ") (CTLE_PARM_BW " << bw << ") (CTLE_PARM_BOOST " << boost
      << ") (CTLE_PARM_OFST " << ofst << ")";
  return out.str();
}

struct PeakParam {
  std::string name, mode;
  double peak, bw, boost, ofst, ts, dcDb;
};

std::vector<PeakParam> readPeakParams() {
  std::ifstream in(kData + "/ctle_peak_ref.txt");
  std::string line;
  std::vector<PeakParam> out;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "param ") != 0) continue;
    std::istringstream row(line.substr(6));
    PeakParam p;
    row >> p.name >> p.mode >> p.peak >> p.bw >> p.boost >> p.ofst >> p.ts >> p.dcDb;
    out.push_back(p);
  }
  return out;
}

}  // namespace

// The peaking response on its 1 MHz grid against the factored form evaluated by scipy.
TEST(TCTLE, PeakingResponseMatchesScipy) {
  const std::vector<PeakParam> params = readPeakParams();
  ASSERT_EQ(params.size(), 3u);
  for (const PeakParam& p : params) {
    SCOPED_TRACE(p.name);
    Setting s(peakItems(p.mode.c_str(), p.peak, p.bw, p.boost, p.ofst), p.ts);
    auto ctle = s.ctle();
    std::vector<double> resp;
    ASSERT_TRUE(ctle->getDataFrEQParms(resp));
    const size_t n = static_cast<size_t>(std::ceil(1 / p.ts / 1e6));
    ASSERT_EQ(resp.size(), 3 * n);
    EXPECT_EQ(resp[1], 1e6);
    EXPECT_NEAR(20 * std::log10(resp[n]), p.dcDb, 1e-9);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, resp[n + 2 * i]);
    if (p.mode == "CTLE_MODE_PASSIVE") {
      EXPECT_NEAR(largest, 1.0, 1e-15);
    }
    for (const RefPoint& r : readRef("ctle_peak_ref.txt", p.name)) {
      const size_t i = static_cast<size_t>(std::lround(r.f / 1e6));
      ASSERT_NEAR(20 * std::log10(resp[n + 2 * i]), r.magDb, 1e-9) << r.f;
      ASSERT_NEAR(resp[n + 2 * i + 1], r.phase, 1e-9) << r.f;
    }
  }
}

TEST(TCTLE, PeakingModesTable) {
  const double ts = 5e-12;
  // Manual mode: the gain at 0 Hz is the offset.
  {
    Setting s(peakItems("ctle_mode_manual", 6, 15, 8, -4.5), ts);
    std::vector<double> resp;
    ASSERT_TRUE(s.ctle()->getDataFrEQParms(resp));
    EXPECT_NEAR(resp[resp.size() / 3], std::pow(10.0, -4.5 / 20), 1e-14);
  }
  // Peak at the bandwidth: one pole, the largest magnitude normalised to 1 at 0 Hz.
  {
    Setting s(peakItems("CTLE_MODE_PASSIVE", 10, 10, 4, 0), ts);
    std::vector<double> resp;
    ASSERT_TRUE(s.ctle()->getDataFrEQParms(resp));
    const size_t n = resp.size() / 3;
    EXPECT_NEAR(resp[n], 1.0, 1e-15);
    for (size_t i = 1; i < n; ++i) ASSERT_LT(resp[n + 2 * i], resp[n + 2 * (i - 1)] + 1e-15);
  }
  // An adaptive mode text matches neither value: no normalisation, H(0) = 1/(c |pb|).
  {
    Setting s(peakItems("CTLEADP", 8, 12, 6, -3), ts);
    auto ctle = s.ctle();
    EXPECT_NE(ctle->getCtleAdp(), nullptr);
    std::vector<double> resp;
    ASSERT_TRUE(ctle->getDataFrEQParms(resp));
    const double c = std::pow(10.0, 6 / 20.0);
    EXPECT_NEAR(resp[resp.size() / 3] * c * 6.28318530717958 * 12e9, 1.0, 1e-12);
  }
  // A bandwidth or peak at 0 Hz is refused; empty keys raise their text.
  {
    Setting s(peakItems("CTLE_MODE_PASSIVE", 8, 0, 6, 0), ts);
    LogCapture log;
    EXPECT_FALSE(s.ctle()->setup());
    EXPECT_TRUE(log.has("[021]: Required Config setting CTLE_PARM_BW"));
  }
  {
    Setting s("(CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_BW 10)", ts);
    EXPECT_THROW(s.ctle()->setup(), std::string);
  }
}

// Taps from the peaking description against the analytic response. Its grid runs up to the
// sampling rate, past the Nyquist frequency, and that content folds back into the taps: at
// 5 ps the DC gain is up to 2 % off.
TEST(TCTLE, PeakingTapsMatchTheAnalyticResponse) {
  for (const PeakParam& p : readPeakParams()) {
    SCOPED_TRACE(p.name);
    Setting s(peakItems(p.mode.c_str(), p.peak, p.bw, p.boost, p.ofst), p.ts);
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    const std::vector<double>& h = ctle->getImpResp();
    EXPECT_NEAR(sumOf(h) / std::pow(10.0, p.dcDb / 20), 1.0, 2.5e-2);
    EXPECT_LE(worstDb(h, p.ts, readRef("ctle_peak_ref.txt", p.name), 20e9), 0.3);
  }
}

namespace {

// The (magnitude, phase) vector a data file delivers, checked for its kind.
std::vector<double> fileVector(const std::string& items, TCTLE::CTLE_WVFM_TYPE expectKind,
                               double ts = 1e-12) {
  Setting s(items, ts);
  auto ctle = s.ctle();
  std::vector<double> resp;
  TCTLE::CTLE_WVFM_TYPE kind = TCTLE::WVFM_FREQ;
  EXPECT_TRUE(ctle->getDataFrWfmFile(resp, kind));
  EXPECT_EQ(kind, expectKind);
  EXPECT_EQ(ctle->isTimeDom(), expectKind != TCTLE::WVFM_FREQ);
  return resp;
}

std::vector<double> tapsOf(const std::string& items, double ts = 1e-12) {
  Setting s(items, ts);
  auto ctle = s.ctle();
  EXPECT_TRUE(ctle->setup());
  return ctle->getImpResp();
}

// A little-endian HSPICE transient file of one signal, laid out as the reader expects: a header
// block (counts at 16 and 20, types from 280, names from 288 + 8n), then one data block of
// (x, y) floats closed by an end mark.
void writeTr0(const std::string& path, const std::vector<double>& x, const std::vector<double>& y) {
  std::string out;
  auto word = [&out](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto real = [&out](float v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const int headItems = 40;  // 320 bytes of text
  std::string text(headItems * 8, ' ');
  text.replace(0, 8, "00020000");           // A = 2 variables, B = 0: one signal
  text.replace(280 - 16, 8, "1       ");     // transient: no type list
  text.replace(296 - 16, 16, "TIME            ");
  text.replace(312 - 16, 16, "v(out)          ");
  word(4);
  word(headItems);
  word(0);
  word(headItems * 8);
  out += text;
  word(headItems * 8);
  const int items = static_cast<int>(2 * x.size() + 1);
  word(4);
  word(items);
  word(0);
  word(items * 4);
  for (size_t i = 0; i < x.size(); ++i) {
    real(static_cast<float>(x[i]));
    real(static_cast<float>(y[i]));
  }
  real(1e30f);
  word(items * 4);
  writeText(path, out);
}

}  // namespace

// One response in the four column formats of a frequency table gives one response vector,
// equal to scipy's on the table's grid.
TEST(TCTLE, FrequencyTableFormatsTable) {
  const std::string path = kData + "/ctle_fd_formats.csv";
  const std::vector<double> ma = fileVector(fileItems(path, 1), TCTLE::WVFM_FREQ);
  ASSERT_EQ(ma.size(), 3 * 1001u);
  const std::vector<RefPoint> ref = readRef("ctle_pz_ref.txt", "B");
  for (int column : {3, 5, 7}) {
    SCOPED_TRACE(column);
    const std::vector<double> other = fileVector(fileItems(path, column), TCTLE::WVFM_FREQ);
    ASSERT_EQ(other.size(), ma.size());
    for (size_t i = 0; i < 1001; ++i) {
      ASSERT_EQ(other[i], ma[i]);
      ASSERT_NEAR(other[1001 + 2 * i], ma[1001 + 2 * i], 1e-10);
      ASSERT_NEAR(std::remainder(other[1001 + 2 * i + 1] - ma[1001 + 2 * i + 1], kTwoPi), 0.0,
                  1e-10);
    }
  }
  for (const RefPoint& p : ref) {
    const size_t i = static_cast<size_t>(std::lround(p.f / 5e7));
    ASSERT_NEAR(20 * std::log10(ma[1001 + 2 * i]), p.magDb, 1e-9);
    ASSERT_NEAR(ma[1001 + 2 * i + 1], p.phase, 1e-9);
  }
  // All four build the same taps.
  const std::vector<double> taps = tapsOf(fileItems(path, 1));
  for (int column : {3, 5, 7}) {
    const std::vector<double> other = tapsOf(fileItems(path, column));
    ASSERT_EQ(other.size(), taps.size());
    for (size_t i = 0; i < taps.size(); ++i) ASSERT_NEAR(other[i], taps[i], 1e-9);
  }
}

TEST(TCTLE, DataTableShapesTable) {
  TempDir dir;
  // The last abscissa decides: exactly 1.0 is a frequency table.
  writeText(dir.file("one.csv"), "f,Re,Im\n0,1,0\n0.5,1,0\n1.0,1,0\n");
  fileVector(fileItems(dir.file("one.csv"), 1), TCTLE::WVFM_FREQ);
  // Comment rows are no data rows.
  writeText(dir.file("comments.csv"), "# made by hand,x,y\nf,Re,Im\n# none,\n0,1,0\n1e9,0.5,0\n");
  EXPECT_EQ(fileVector(fileItems(dir.file("comments.csv"), 1), TCTLE::WVFM_FREQ),
            (std::vector<double>{0, 1e9, 1, 0, 0.5, 0}));

  struct Bad {
    std::string file;
    int column;
  };
  writeText(dir.file("header.csv"), "f,Re,Im\n");
  writeText(dir.file("a.csv.csv"), "f,Re,Im\n0,1,0\n1e9,1,0\n");
  writeText(dir.file("wave.txt"), "f,Re,Im\n0,1,0\n1e9,1,0\n");
  const std::string fd = kData + "/ctle_fd_formats.csv";
  for (const Bad& b : {Bad{fd, 8}, Bad{fd, 9}, Bad{fd, -1}, Bad{dir.file("header.csv"), 1},
                       Bad{dir.file("a.csv.csv"), 1}, Bad{dir.file("wave.txt"), 1}}) {
    SCOPED_TRACE(b.file + " column " + std::to_string(b.column));
    Setting s(fileItems(b.file, b.column));
    auto ctle = s.ctle();
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(ctle->getImpResp().empty());
  }
  // A cell that is no number raises its text.
  writeText(dir.file("cell.csv"), "f,Re,Im\n0,1,0\n1e9,one,0\n");
  Setting s(fileItems(dir.file("cell.csv"), 1));
  EXPECT_THROW(s.ctle()->setup(), std::string);
}

TEST(TCTLE, TableIsReadOncePerStage) {
  TempDir dir;
  const std::string path = dir.file("t.csv");
  writeText(path, "f,Re,Im\n0,1,0\n1e9,1,0\n");
  Setting s(fileItems(path, 1));
  auto ctle = s.ctle();
  std::vector<double> first, second;
  TCTLE::CTLE_WVFM_TYPE kind;
  ASSERT_TRUE(ctle->getDataFrWfmFile(first, kind));
  writeText(path, "f,Re,Im\n0,2,0\n1e9,2,0\n");
  ASSERT_TRUE(ctle->getDataFrWfmFile(second, kind));
  EXPECT_EQ(first, second);
  EXPECT_EQ(ctle->getTblData().size(), 3u);
}

TEST(TCTLE, MissingFileIsFatalAndTheLibraryFolderIsTried) {
  {
    Setting s(fileItems("no/such/ctle.csv", 1));
    auto ctle = s.ctle();
    LogCapture log;
    try {
      ctle->setup();
      ADD_FAILURE() << "no fatal message";
    } catch (TException* e) {
      EXPECT_NE(std::string(e->what()).find("[022]: File no/such/ctle.csv does not exist"),
                std::string::npos);
      delete e;
    }
    EXPECT_TRUE(log.has("E[022]: File no/such/ctle.csv does not exist and can't be loaded."));
    EXPECT_TRUE(log.has("F[022]: File no/such/ctle.csv"));
  }
  {
    Setting s(fileItems("elsewhere/ctle_fd_formats.csv", 1));
    s.model->setDLLPath(kData);
    auto ctle = s.ctle();
    EXPECT_TRUE(ctle->setup());
  }
}

// Time tables: impulse taps are resampled and rescaled (their sum kept), a step is resampled
// unscaled and differenced (its taps sum to its final value).
TEST(TCTLE, TimeTablesTable) {
  const std::vector<std::vector<double> > imp = readColumns(kData + "/ctle_td_impulse.csv");
  const std::vector<std::vector<double> > impTs = readColumns(kData + "/ctle_td_impulse_ts.csv");
  const std::vector<std::vector<double> > stepTs = readColumns(kData + "/ctle_td_step_ts.csv");
  const std::vector<RefPoint> ref = readRef("ctle_pz_ref.txt", "D");

  // Sampled at Ts: taken unchanged.
  const std::vector<double> atTs = tapsOf(fileItems(kData + "/ctle_td_impulse_ts.csv", 1));
  EXPECT_EQ(atTs, impTs[1]);
  fileVector(fileItems(kData + "/ctle_td_impulse_ts.csv", 1), TCTLE::WVFM_IMPULSE);

  // Sampled at Ts/2: every other sample, times 2.
  const std::vector<double> half = tapsOf(fileItems(kData + "/ctle_td_impulse.csv", 1));
  ASSERT_EQ(half.size(), 2000u);
  for (size_t j = 0; j < half.size(); ++j) ASSERT_NEAR(half[j], 2 * imp[1][2 * j], 1e-15);
  EXPECT_NEAR(sumOf(half), 1.0, 1e-4);

  // Steps at Ts and Ts/2: the increments at Ts.
  fileVector(fileItems(kData + "/ctle_td_step.csv", 1), TCTLE::WVFM_STEP);
  for (const char* file : {"/ctle_td_step_ts.csv", "/ctle_td_step.csv"}) {
    SCOPED_TRACE(file);
    const std::vector<double> taps = tapsOf(fileItems(kData + file, 1));
    ASSERT_GE(taps.size(), 1998u);
    ASSERT_LE(taps.size(), 2000u);
    for (size_t j = 0; j < taps.size(); ++j)
      ASSERT_NEAR(taps[j], stepTs[1][j + 1] - stepTs[1][j], 1e-12) << j;
    EXPECT_NEAR(sumOf(taps), 1.0, 1e-9);
    EXPECT_LE(worstDb(taps, 1e-12, ref, 40e9), 0.05);
  }

  // A unit step sampled at 1 ps is a DC gain of 1, not 1e12.
  TempDir dir;
  writeText(dir.file("unit.csv"), "t,s\n0,0\n1e-12,1\n2e-12,1\n3e-12,1\n");
  EXPECT_EQ(tapsOf(fileItems(dir.file("unit.csv"), 1)), (std::vector<double>{1, 0, 0}));
  // The same step read at 0.4 ps: still a gain of 1.
  const std::vector<double> slow = tapsOf(fileItems(dir.file("unit.csv"), 1), 0.4e-12);
  EXPECT_NEAR(sumOf(slow), 1.0, 1e-12);
}

// A time table is an impulse response when its last value lies less than 0.1 from its first
// (the ends, not the range; 0.1 itself is a step), else a step response, whose taps are its
// increments. Tables at Ts are taken sample for sample.
TEST(TCTLE, ImpulseOrStepByTheTablesEnds) {
  struct Case {
    std::vector<double> y;
    TCTLE::CTLE_WVFM_TYPE kind;
  };
  const Case cases[] = {
      {{0, 0.3, 0.05}, TCTLE::WVFM_IMPULSE},    // a range of 0.3, ends 0.05 apart
      {{0, 0.02, 0.099}, TCTLE::WVFM_IMPULSE},  // just below
      {{0, 0.02, 0.1}, TCTLE::WVFM_STEP},       // exactly 0.1
      {{0, 0.04, 0.11}, TCTLE::WVFM_STEP},      // just above
      {{0.5, 0.45, 0.41}, TCTLE::WVFM_IMPULSE}, // falling by 0.09
      {{0.5, 0.4, 0.3}, TCTLE::WVFM_STEP},      // falling by 0.2
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y.front()) + " to " + std::to_string(c.y.back()));
    std::ostringstream table;
    table << "t,h\n";
    for (size_t i = 0; i < c.y.size(); ++i) table << i * 1e-12 << "," << c.y[i] << "\n";
    writeText(dir.file("t.csv"), table.str());
    fileVector(fileItems(dir.file("t.csv"), 1), c.kind);
    std::vector<double> want = c.y;
    if (c.kind == TCTLE::WVFM_STEP)
      want = {c.y[1] - c.y[0], c.y[2] - c.y[1]};
    EXPECT_EQ(tapsOf(fileItems(dir.file("t.csv"), 1)), want);
  }
}

// Data that the resampling cannot use fail the set-up with a message, never the process.
TEST(TCTLE, UnusableTimeDataTable) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"late.csv", "t,h\n1e-12,0\n3e-12,0.01\n5e-12,0\n"},   // starts after 0 s
      {"single.csv", "t,h\n0,0.05\n"},                        // one point
      {"back.csv", "t,h\n0,0\n2e-12,0.01\n1e-12,0.02\n4e-12,0\n"},
      {"long.csv", "t,h\n0,0\n1.5,0\n"},                      // not below 1 s
      {"same.csv", "t,h\n0,0\n0,0.01\n3e-12,0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(dir.file(c.name), c.text);
    Setting s(fileItems(dir.file(c.name), 1));
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(ctle->getImpResp().empty());
    EXPECT_TRUE(log.has("E[000]: CTLE CTLE: ")) << log.text.str();
  }
}

// Data files that give no response say why in msg, and AMI_Init returns 0: a frequency table
// of one data row, a table with only its header, a folder named as a table or without an
// extension, a file of another kind.
TEST(TCTLE, UnusableDataFilesSayWhy) {
  TFFE linked;  // the stage types register themselves from their own sources
  TempDir dir;
  writeText(dir.file("one.csv"), "f,Mag1,Ph1\n1e9,1,0\n");
  writeText(dir.file("header.csv"), "f,Mag1,Ph1\n");
  writeText(dir.file("notes.txt"), "t,h\n0,0\n1e-12,1\n");
  fs::create_directories(dir.file("folder.csv"));
  fs::create_directories(dir.file("plain"));
  const std::pair<std::string, std::string> cases[] = {
      {"one.csv", "the frequency response has a single point; a response needs two or more"},
      {"header.csv", "has no data in column 1"},
      {"folder.csv", "folder.csv is a folder; no response"},
      {"plain", "plain is a folder; no response"},
      {"notes.txt", "notes.txt is none of .csv, .ens, .raw and .tr0; no response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<double> column(64, 0.0);
    column[2] = 1e12;
    const InitCall r = initModel(
        "(rx (MDL_SUB_MODS CTLE) " + fileItems(dir.file(c.first), 1) + ")", column, 1e-12, 32e-12);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.msg.find("E[000]: CTLE CTLE: "), std::string::npos) << r.msg;
    EXPECT_NE(r.msg.find(c.second), std::string::npos) << r.msg;
    if (r.handle) AMI_Close(r.handle);
  }
}

// An RC discharge simulated by ngspice and put on a 0.5 ps grid by its own "linearize": the
// raw file is an impulse response of taps at that step, read at 1 ps as twice every other one.
TEST(TCTLE, SpiceRawImpulseFromNgspice) {
  if (!fs::exists("/usr/bin/ngspice")) GTEST_SKIP() << "ngspice is not installed";
  TempDir dir;
  writeText(dir.file("rc.sp"),
            "rc discharge\nC1 out 0 1p IC=1\nR1 out 0 10\n.control\n"
            "tran 0.5p 300p 0 0.05p uic\nlinearize v(out)\nwrite rc.raw v(out)\n.endc\n.end\n");
  const std::string cmd = "cd " + dir.path + " && /usr/bin/ngspice -b rc.sp >log.txt 2>&1";
  std::system(cmd.c_str());  // batch runs with a control block end with status 1
  ASSERT_TRUE(fs::exists(dir.file("rc.raw")));
  Setting s(fileItems(dir.file("rc.raw"), 1));
  auto ctle = s.ctle();
  ASSERT_TRUE(ctle->setup());
  EXPECT_TRUE(ctle->isTimeDom());
  const std::vector<double>& h = ctle->getImpResp();
  ASSERT_GE(h.size(), 299u);
  ASSERT_LE(h.size(), 300u);
  for (size_t j = 0; j < h.size(); ++j) ASSERT_NEAR(h[j], 2 * std::exp(-(j / 10.0)), 1e-5) << j;
}

// A step response in HSPICE's format (single precision).
TEST(TCTLE, HspiceStepFile) {
  const std::vector<std::vector<double> > step = readColumns(kData + "/ctle_td_step.csv");
  const std::vector<std::vector<double> > stepTs = readColumns(kData + "/ctle_td_step_ts.csv");
  TempDir dir;
  writeTr0(dir.file("step.tr0"), step[0], step[1]);
  Setting s(fileItems(dir.file("step.tr0"), 1));
  auto ctle = s.ctle();
  ASSERT_TRUE(ctle->setup());
  const std::vector<double>& h = ctle->getImpResp();
  ASSERT_GE(h.size(), 1998u);
  for (size_t j = 0; j < 1998; ++j) ASSERT_NEAR(h[j], stepTs[1][j + 1] - stepTs[1][j], 1e-6) << j;
  EXPECT_NEAR(sumOf(h), 1.0, 1e-6);
}

// Encrypted tables are decrypted and read in memory: the temporary folder stays empty.
TEST(TCTLE, EncryptedTable) {
  TempDir dir, tmp;
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path.c_str(), 1);
  setenv(TEncDecUtil::sPassPhraseVar, "ctle-test-phrase", 1);

  const std::string plain = kData + "/ctle_fd_formats.csv";
  const std::string sealed = dir.file("table.Ens");
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, "ctle-test-phrase"));
  EXPECT_EQ(fileVector(fileItems(sealed, 5), TCTLE::WVFM_FREQ),
            fileVector(fileItems(plain, 5), TCTLE::WVFM_FREQ));
  EXPECT_TRUE(fs::is_empty(tmp.path));

  setenv(TEncDecUtil::sPassPhraseVar, "another-phrase", 1);
  {
    Setting s(fileItems(sealed, 5));
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(log.has("cannot be decrypted"));
    EXPECT_FALSE(log.has("ctle-test-phrase"));
    EXPECT_FALSE(log.has("another-phrase"));
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));

  unsetenv(TEncDecUtil::sPassPhraseVar);
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// An encrypted table's data reach no file and no line: no check files are written for it (a
// warning says so), and a cell that does not read as a number is not shown.
TEST(TCTLE, EncryptedTableDataStayHidden) {
  TempDir dir;
  setenv(TEncDecUtil::sPassPhraseVar, "ctle-test-phrase", 1);
  const std::string table = "Freq,Mag,Ph\n0,1,0\n1e9,0.5,-0.5\n2e9,SECRETCELL,-1\n";
  writeText(dir.file("bad.csv"), table);
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(dir.file("bad.csv"), dir.file("bad.ENS"),
                                             "ctle-test-phrase"));
  {
    Setting s(fileItems(dir.file("bad.ENS"), 1));
    LogCapture log;
    EXPECT_FALSE(s.ctle()->setup());
    // The cell is named by the key, the file and its place alone.
    EXPECT_TRUE(log.has("E[000]: CTLE: CTLE_PARM_FILE: the cell in data row 3, column 2 of the "
                        "encrypted table " + dir.file("bad.ENS") + " does not read as a number\n"))
        << log.text.str();
    EXPECT_FALSE(log.has("SECRETCELL"));
    EXPECT_FALSE(log.has("Mag"));
  }
  {
    Setting s(fileItems(dir.file("bad.csv"), 1));  // a plain table says which text it was
    EXPECT_THROW(s.ctle()->setup(), std::string);
    try {
      s.ctle()->setup();
    } catch (const TValueError& e) {
      EXPECT_EQ(static_cast<const std::string&>(e), "SECRETCELL");
      EXPECT_EQ(e.message(), "CTLE: CTLE_PARM_FILE: the cell \"SECRETCELL\" in data row 3, "
                             "column 2 (\"Mag\") of the table " + dir.file("bad.csv") +
                             " does not read as a number");
    }
  }

  const std::string plain = kData + "/ctle_fd_formats.csv";
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, dir.file("t.ENS"), "ctle-test-phrase"));
  for (const char* file : {"t.ENS", "plain"}) {
    SCOPED_TRACE(file);
    const bool encrypted = file == std::string("t.ENS");
    const std::string out = dir.file(std::string("check_") + (encrypted ? "enc" : "plain"));
    Setting s(fileItems(encrypted ? dir.file(file) : plain, 1) + " (CTLE_OUPT_FILE \"" + out +
              "\")");
    auto ctle = s.ctle();
    LogCapture log;
    ASSERT_TRUE(ctle->setup());
    EXPECT_EQ(fs::exists(out + "_FD.csv"), !encrypted);
    EXPECT_EQ(fs::exists(out + "_TD.csv"), !encrypted);
    EXPECT_EQ(log.has("W[000]: CTLE CTLE: no check files of CTLE_OUPT_FILE are written for the "
                      "encrypted table " + dir.file(file)),
              encrypted)
        << log.text.str();
    EXPECT_EQ(ctle->getCfgVals()[TCTLE::OUPT_FILE], out);  // the key keeps its value
  }
  unsetenv(TEncDecUtil::sPassPhraseVar);
}

// A check file that cannot be written is skipped with a warning naming it and why; the
// response stands.
TEST(TCTLE, UnwritableCheckFilesAreNamed) {
  TempDir dir;
  const std::string out = dir.file("none/check.csv");
  Setting s(pzItems("1", "", "0") + " (CTLE_OUPT_FILE \"" + out + "\")");
  auto ctle = s.ctle();
  LogCapture log;
  ASSERT_TRUE(ctle->setup());
  EXPECT_FALSE(ctle->getImpResp().empty());
  for (const char* name : {"none/check_FD.csv", "none/check_TD.csv"})
    EXPECT_TRUE(log.has("W[000]: CTLE CTLE: the check file " + dir.file(name) +
                        " of CTLE_OUPT_FILE cannot be written: No such file or directory"))
        << log.text.str();
}

TEST(TCTLE, CheckFileNames) {
  struct Case {
    const char* output;
    const char* fd;
    const char* td;
  };
  for (const Case& c : {Case{"out", "out_FD.csv", "out_TD.csv"},
                        Case{"dir/res.csv", "dir/res_FD.csv", "dir/res_TD.csv"},
                        Case{"res.txt", "res_FD.txt", "res_TD.txt"},
                        Case{"./res", "_FD./res", "_TD./res"},
                        Case{"a.b/c", "a_FD.b/c", "a_TD.b/c"}}) {
    EXPECT_EQ(TCTLE::checkFileName(c.output, "_FD"), c.fd);
    EXPECT_EQ(TCTLE::checkFileName(c.output, "_TD"), c.td);
  }
}

TEST(TCTLE, CheckFilesHoldTheSpectrumAndTheTaps) {
  TempDir dir;
  const std::string out = dir.file("check.csv");
  Setting s(pzItems("1", "", "0") + " (CTLE_OUPT_FILE \"" + out + "\")");
  auto ctle = s.ctle();
  ASSERT_TRUE(ctle->setup());
  std::string header;
  const auto fd = readColumns(dir.file("check_FD.csv"), &header);
  EXPECT_EQ(header, "X-Axis,MAG,REAL,IMAG,PHI");
  ASSERT_EQ(fd.size(), 5u);
  ASSERT_EQ(fd[0].size(), 1024u);
  EXPECT_NEAR(fd[0][1024 - 1] / (1023 * 49.95e9 / 1024), 1.0, 1e-5);
  for (size_t i = 0; i < 1024; ++i) {
    const double f = fd[0][i] / 1e9;
    ASSERT_NEAR(fd[1][i], 1 / std::sqrt(1 + f * f), 2e-3);
    ASSERT_NEAR(fd[1][i], std::hypot(fd[2][i], fd[3][i]), 1e-5);
    ASSERT_NEAR(fd[4][i], -std::atan(f), 2e-3);
  }
  const auto td = readColumns(dir.file("check_TD.csv"), &header);
  EXPECT_EQ(header, "X-Axis,CTLETD");
  ASSERT_EQ(td.size(), 2u);
  const std::vector<double>& h = ctle->getImpResp();
  ASSERT_EQ(td[1].size(), h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    ASSERT_NEAR(td[0][i], i * 1e-12, 1e-17);
    ASSERT_NEAR(td[1][i], h[i], 1e-5 * std::fabs(h[i]) + 1e-300);
  }
  // Time-domain data write only the time file.
  const std::string out2 = dir.file("timeonly");
  Setting t(fileItems(kData + "/ctle_td_step_ts.csv", 1) + " (CTLE_OUPT_FILE \"" + out2 + "\")");
  ASSERT_TRUE(t.ctle()->setup());
  EXPECT_TRUE(fs::exists(out2 + "_TD.csv"));
  EXPECT_FALSE(fs::exists(out2 + "_FD.csv"));
}

namespace {

std::vector<double> nrzWave(int bits, int spb, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> x(static_cast<size_t>(bits) * spb);
  double state = 0.0;
  for (int b = 0; b < bits; ++b) {
    const double level = (gen() & 1) ? 0.4 : -0.4;
    for (int s = 0; s < spb; ++s) {
      state += 0.25 * (level - state);
      x[static_cast<size_t>(b) * spb + s] = state;
    }
  }
  return x;
}

}  // namespace

TEST(TCTLE, EnableSwitchTable) {
  struct Case {
    const char* value;
    bool filters;
  };
  for (const Case& c : {Case{"F", false}, Case{"\"\"", false}, Case{"no", false},
                        Case{"yes", true}, Case{"1", true}, Case{"t", true}}) {
    SCOPED_TRACE(c.value);
    Setting s(pzItems("4", "", "-6") + " (CTLE_ISENABLED " + c.value + ")");
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> x = nrzWave(20, 32, 5);
    std::vector<double> y = x;
    EXPECT_TRUE(ctle->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    if (c.filters)
      EXPECT_NE(y, x);
    else
      EXPECT_EQ(y, x);
  }
}

// The same waveform cut into blocks of any size gives the convolution of the whole wave, and
// that is the convolution written out with the signal steady before its first sample.
TEST(TCTLE, BlocksOfAnySizeGiveTheWholeWaveFilter) {
  const int spb = 32, bits = 4200;
  const std::string items = pzItems("4 15 30", "2", "-3");
  const std::vector<double> x = nrzWave(bits, spb, 17);

  Setting whole(items);
  auto ref = whole.ctle();
  ASSERT_TRUE(ref->setup());
  whole.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> all = x;
  ASSERT_TRUE(ref->calcTDResp(all.data(), static_cast<int>(all.size()), nullptr));
  const std::vector<double>& h = ref->getImpResp();
  for (size_t i = 0; i < x.size(); i += 997) {
    double direct = 0.0;
    for (size_t k = 0; k < h.size(); ++k) direct += h[k] * x[i >= k ? i - k : 0];
    ASSERT_NEAR(all[i], direct, 1e-10) << i;
  }

  for (int blockBits : {1, 7, 64, 511, 513, 4096}) {
    SCOPED_TRACE(blockBits);
    Setting s(items);
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = x;
    const size_t block = static_cast<size_t>(blockBits) * spb;
    for (size_t at = 0; at < y.size(); at += block) {
      const size_t n = std::min(block, y.size() - at);
      ASSERT_TRUE(ctle->calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
    }
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - all[i]));
    EXPECT_LE(worst, 1e-9);
  }
}

// A linear chain through the entry points: Init is linear (h/10 scaled by 10 gives h), and
// GetWave in blocks of any size gives the same output as one call.
TEST(TCTLE, LinearChainThroughTheEntryPoints) {
  const double ts = 1e-12, tb = 32e-12;
  std::string params = "(rx (MDL_SUB_MODS \"FFE CTLE\") (FFE_PARM_TAPS \"X -0.15\") " +
                       pzItems("4 15 30", "2", "-3") + ")";
  const int rows = 2048;
  std::vector<double> h(rows, 0.0);
  for (int i = 0; i < rows; ++i) h[i] = i < 20 ? 0.0 : 0.05 * std::exp(-(i - 20) / 40.0);

  {
    TFFE linked;  // the stage types register themselves from their own sources
    Setting s(params.substr(4, params.size() - 5), ts, tb);
    std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&s.tree, "rx", ts, tb));
    ASSERT_EQ(model->getStages().size(), 2u);
    EXPECT_EQ(model->getStages()[0]->getTypeTag(), "FFE");
    EXPECT_EQ(model->getStages()[1]->getTypeTag(), "CTLE");
  }
  auto init = [&](std::vector<double>& column, void** handle) {
    char* out = nullptr;
    char* msg = nullptr;
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    EXPECT_EQ(AMI_Init(column.data(), rows, 0, ts, tb, text.data(), &out, handle, &msg), 1);
    EXPECT_NE(std::string(msg ? msg : "").find("Status after CalTD: OK"), std::string::npos);
  };

  std::vector<double> full = h, tenth(rows);
  for (int i = 0; i < rows; ++i) tenth[i] = h[i] / 10;
  void* a = nullptr;
  void* b = nullptr;
  init(full, &a);
  init(tenth, &b);
  for (int i = 0; i < rows; ++i) ASSERT_NEAR(tenth[i] * 10, full[i], 1e-12 * (1 + std::fabs(full[i])));
  EXPECT_EQ(AMI_Close(b), 1);
  EXPECT_EQ(AMI_Close(a), 1);

  const int spb = 32, bits = 4200;
  const std::vector<double> x = nrzWave(bits, spb, 23);
  std::vector<double> reference;
  for (int blockBits : {bits, 1, 7, 64, 511, 513, 4096}) {
    SCOPED_TRACE(blockBits);
    void* handle = nullptr;
    std::vector<double> column = h;
    init(column, &handle);
    std::vector<double> y = x;
    const size_t block = static_cast<size_t>(blockBits) * spb;
    std::vector<double> clock(block + 1);
    for (size_t at = 0; at < y.size(); at += block) {
      const size_t n = std::min(block, y.size() - at);
      ASSERT_EQ(AMI_GetWave(y.data() + at, static_cast<long>(n), clock.data(), nullptr, handle), 1);
    }
    EXPECT_EQ(AMI_Close(handle), 1);
    if (reference.empty()) {
      reference = y;
      continue;
    }
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - reference[i]));
    EXPECT_LE(worst, 1e-9);
  }
}

// The pulse response of one description, sampled 16, 32 and 64 times per bit, peaks at the
// same height.
TEST(TCTLE, PulsePeakDoesNotDependOnTheSampling) {
  struct Case {
    const char* what;
    std::string items;
    double tb;
  };
  for (const Case& c : {Case{"poles and zeros", pzItems("4 12 20", "2.5", "-4"), 40e-12},
                        Case{"peaking", peakItems("CTLE_MODE_PASSIVE", 5, 8, 6, 0), 100e-12},
                        Case{"step table", fileItems(kData + "/ctle_td_step.csv", 1), 40e-12}}) {
    SCOPED_TRACE(c.what);
    const double tb = c.tb;
    std::vector<double> peaks;
    for (int spb : {16, 32, 64}) {
      const double ts = tb / spb;
      Setting s(c.items, ts, tb);
      auto ctle = s.ctle();
      ASSERT_TRUE(ctle->setup());
      const std::vector<double>& h = ctle->getImpResp();
      double best = 0.0;
      for (size_t n = 0; n < h.size() + spb; ++n) {
        double p = 0.0;
        for (int j = 0; j < spb; ++j)
          if (n >= static_cast<size_t>(j) && n - j < h.size()) p += h[n - j];
        best = std::max(best, p);
      }
      peaks.push_back(best);
    }
    EXPECT_NEAR(peaks[0] / peaks[1], 1.0, 0.01);
    EXPECT_NEAR(peaks[2] / peaks[1], 1.0, 0.01);
  }
}

namespace {

struct TablePoint {
  double f, mag, phase;
};

struct TableStart {
  std::string name;
  double f0 = 0.0, dc = 0.0;
  std::vector<TablePoint> points;
};

// What a table from above 0 Hz is told, after its frequency.
const std::string kContinuedBelow =
    ": below its first row the response is continued to a real gain at 0 Hz, joining its first "
    "rows smoothly; the taps follow the continuation as closely as causal taps can";

// The lines of ctle_fd_tables_ref.txt (ref/make_ctle_table_reference.py).
std::vector<TableStart> readTableStarts() {
  std::ifstream in(kData + "/ctle_fd_tables_ref.txt");
  std::vector<TableStart> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string kind, name;
    row >> kind >> name;
    if (kind == "table") {
      TableStart s;
      s.name = name;
      row >> s.f0 >> s.dc;
      out.push_back(s);
    } else if (kind == "point" && !out.empty() && out.back().name == name) {
      TablePoint p;
      row >> p.f >> p.mag >> p.phase;
      out.back().points.push_back(p);
    }
  }
  return out;
}

}  // namespace

// Frequency tables of one response from 0 Hz, 1 GHz and 3 GHz, and in 1024 uneven rows from
// 0 Hz, each in the four formats: at the table's own frequencies up to 40 GHz the taps'
// response is the table's (scipy's H) within 0.05 dB and 0.02 rad, at 1 ps and at 2.5 ps; a
// table from 0 Hz keeps its gain there, and one from above 0 Hz is continued below its first
// row, which a warning says naming the file and the frequency; the continuation holds the first
// row's gain and sign down to 0 Hz, which for this response, flat below a few GHz, is the
// response's own gain there within 1 %. The bins of a table
// from above 0 Hz were read from 0 Hz, so that its response came out shifted down by the first
// frequency, and a power of two of uneven rows was taken as an even grid; below its first row
// a table then held that row's value, its phase too.
TEST(TCTLE, TablesFromAboveZeroHertzKeepTheirFrequencies) {
  const std::vector<TableStart> starts = readTableStarts();
  ASSERT_EQ(starts.size(), 4u);
  for (const TableStart& start : starts) {
    if (start.name != "uneven") {
      ASSERT_EQ(start.points.size(),
                static_cast<size_t>(std::lround((40e9 - start.f0) / 1e8)) + 1);
    } else {
      ASSERT_GT(start.points.size(), 500u);
    }
    const std::string path = kData + "/ctle_fd_" + start.name + ".csv";
    for (double ts : {1e-12, 2.5e-12}) {
      std::vector<double> first;
      for (int column : {1, 3, 5, 7}) {
        SCOPED_TRACE("table " + start.name + ", column " + std::to_string(column) + " at " +
                     std::to_string(ts * 1e12) + " ps");
        Setting s(fileItems(path, column), ts);
        auto ctle = s.ctle();
        LogCapture log;
        ASSERT_TRUE(ctle->setup());
        const std::string at = start.f0 == 1e9 ? "1e+09" : "3e+09";
        const std::string warning = "W[000]: CTLE CTLE: the frequency table " + path +
                                    " starts above 0 Hz, at " + at + " Hz" + kContinuedBelow +
                                    "\n";
        if (start.f0 > 0.0)
          EXPECT_EQ(log.text.str(), warning);
        else
          EXPECT_EQ(log.text.str(), "");
        const std::vector<double>& h = ctle->getImpResp();
        if (start.f0 > 0.0) {
          // Held below the first row: its gain and sign at 0 Hz.
          const TablePoint& row = start.points.front();
          ASSERT_EQ(row.f, start.f0);
          const double held = std::cos(row.phase) < 0.0 ? -row.mag : row.mag;
          EXPECT_NEAR(sumOf(h) / held, 1.0, 1e-9);
          EXPECT_NEAR(sumOf(h) / start.dc, 1.0, 1e-2);
        } else {
          EXPECT_NEAR(sumOf(h) / start.dc, 1.0, 1e-9);
        }
        double worstDbSeen = 0.0, worstRad = 0.0;
        for (const TablePoint& p : start.points) {
          const std::complex<double> want = std::polar(p.mag, p.phase);
          const std::complex<double> got = dtft(h, ts, p.f);
          worstDbSeen = std::max(worstDbSeen, std::fabs(20 * std::log10(std::abs(got) / p.mag)));
          worstRad = std::max(worstRad, std::fabs(std::arg(got / want)));
        }
        EXPECT_LE(worstDbSeen, 0.05);
        EXPECT_LE(worstRad, 0.02);
        // The four formats state one response.
        if (first.empty()) {
          first = h;
        } else {
          ASSERT_EQ(h.size(), first.size());
          for (size_t i = 0; i < h.size(); ++i) ASSERT_NEAR(h[i], first[i], 1e-9);
        }
      }
    }
  }
}

namespace {

// One string through AMI_Init on a unit impulse column (one sample of 1 / ts, a DC gain of 1):
// its return, the W, E and F lines of msg (the test's folder as $D, the data folder as $T), and
// the column it hands back.
struct EntryRun {
  long rc = 0;
  std::vector<std::string> lines;
  std::vector<double> out;
};

const double kEntryTs = 5e-12;  // the peaking grid has a point per MHz up to 1 / ts
const double kEntryTb = 100e-12;

EntryRun runEntry(const std::string& params, const std::string& dir) {
  EntryRun run;
  run.out.assign(4096, 0.0);
  run.out[64] = 1.0 / kEntryTs;
  ::testing::internal::CaptureStdout();
  const InitCall r = initModel(replacedAll(replacedAll(params, "$D", dir), "$T", kData), run.out,
                               kEntryTs, kEntryTb);
  std::cout.flush();
  ::testing::internal::GetCapturedStdout();
  run.rc = r.rc;
  std::istringstream in(r.msg);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || (line[0] != 'W' && line[0] != 'E' && line[0] != 'F')) continue;
    run.lines.push_back(replacedAll(replacedAll(line, dir, "$D"), kData, "$T"));
  }
  if (r.handle) AMI_Close(r.handle);
  return run;
}

// The DC gain of what AMI_Init handed back for the unit impulse.
double dcOf(const std::vector<double>& out) {
  double sum = 0.0;
  for (double v : out) sum += v * kEntryTs;
  return sum;
}

// The adaptive CTLE's walk.
const std::string kWalk =
    " (CADP_FLT_INDX 0) (CADP_NUM_LOCK 2) (CADP_TAR_VOLT 0.2) (CADP_TOL_VOLT 0.01) "
    "(CADP_NUM_MAVG 8) (CADP_INIT_DLY 4)";

std::string peakString(const std::string& mode) {
  return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PARM)" + mode +
         " (CTLE_PARM_PEAK 8) (CTLE_PARM_BW 12) (CTLE_PARM_BOOST 6) (CTLE_PARM_OFST -3))";
}

std::string pzString(const std::string& extra, const std::string& poles = "4 15 30",
                     const std::string& zeros = "2") {
  return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"" + poles +
         "\") (CTLE_PARM_ZERO \"" + zeros + "\") (CTLE_PARM_OFST -3)" + extra + ")";
}

std::string tableString(const std::string& file, int column = 1) {
  return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE " + file +
         ") (CTLE_PARM_INDX " + std::to_string(column) + "))";
}

}  // namespace

// Enumerated keys, poles and zeros, tables and their cells through the entry points: each
// string gives its lines (exactly), its return, and the response it used.
TEST(TCTLE, EntryPointTable) {
  TFFE linked;  // the stage types register themselves from their own sources
  TempDir dir;
  setenv(TEncDecUtil::sPassPhraseVar, "ctle-entry-phrase", 1);
  const auto seal = [&](const std::string& plain, const std::string& sealed) {
    ASSERT_TRUE(TEncDecUtil::encryptFileToFile(dir.file(plain), dir.file(sealed),
                                               "ctle-entry-phrase"));
  };
  writeText(dir.file("fd.csv"), "Freq,Mag,Ph\n0,1,0\n1e9,0.8123,-10\n2e9,0.6,-20\n");
  writeText(dir.file("fd_unit.csv"), "Freq,Mag,Ph\n0,1,0\n1e9,0.8123abc,-10\n2e9,0.6,-20\n");
  writeText(dir.file("fd_units.csv"), "Freq,Mag,Ph\n0,1,0\n1e9,0.8123abc,-10deg\n2e9,0.6V,-20\n");
  writeText(dir.file("fd_neg.csv"), "Freq,Mag,Ph\n-1e9,1,0\n0,1,0\n1e9,0.5,-10\n");
  writeText(dir.file("fd_high.csv"), "Freq,Mag,Ph\n9e10,1,0\n1e11,0.05,-10\n");
  std::string huge = "Freq,Mag,Ph\n";
  for (int i = 0; i <= 50; ++i) huge += std::to_string(i) + "e9,1e299,0\n";
  writeText(dir.file("fd_huge.csv"), huge);
  writeText(dir.file("from1g.csv"), readText(kData + "/ctle_fd_from1g.csv"));
  seal("fd_unit.csv", "fd_unit.ENS");
  seal("fd_huge.csv", "fd_huge.ENS");
  seal("fd_neg.csv", "fd_neg.ENS");
  seal("from1g.csv", "from1g.ENS");

  const double pzDc = std::pow(10.0, -3 / 20.0);
  const EntryRun pz = runEntry(pzString(""), dir.path);
  const EntryRun plainCell = runEntry(tableString("$D/fd.csv"), dir.path);
  const EntryRun flat = runEntry(
      "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_OFST -3))", dir.path);
  ASSERT_EQ(flat.rc, 1);
  ASSERT_EQ(pz.rc, 1);
  ASSERT_EQ(plainCell.rc, 1);
  EXPECT_NEAR(dcOf(pz.out), pzDc, 1e-4);
  std::vector<double> impulse(4096, 0.0);
  impulse[64] = 1.0 / kEntryTs;

  const std::string peakWhy =
      "a CTLE from peaking parameters (CTLE_PARM_TYPE CTLE_DATA_PARM) takes CTLE_MODE_PASSIVE (its "
      "peak at 0 dB) or CTLE_MODE_MANUAL (its gain at 0 Hz from CTLE_PARM_OFST); with neither its "
      "response is not normalised, its gain at 0 Hz would be -223.547 dB";
  const std::string modeRefused =
      "E[021]: Required Config setting CTLE_PARM_MODE is not set or invalid.";
  const std::string passThrough =
      ": it reads as false, and the CTLE passes every block through unequalised";
  // Tables that end below half the sampling rate with their response high are continued.
  const std::string continuedAbove =
      " with its response still above a tenth of its peak: above its last row it is continued "
      "with its last rows' slope and delay and rolled off to nothing by twice its last frequency "
      "(or half the sampling rate); the taps follow the continuation as closely as causal taps "
      "can";
  // A table whose phase column is one value throughout.
  const std::string oneMagnitude =
      " has one phase in every row (a table of magnitudes alone): the minimum phase its "
      "magnitude implies is used";
  const std::string others = ", here and in every other cell of the table";
  struct Case {
    const char* name;
    std::string params;
    long rc;
    std::vector<std::string> lines;
    std::function<void(const std::vector<double>&)> used;
  };
  const auto dcIs = [](double want, double tol) {
    return [want, tol](const std::vector<double>& out) { EXPECT_NEAR(dcOf(out), want, tol); };
  };
  const auto same = [](const EntryRun& ref) {
    return [&ref](const std::vector<double>& out) { EXPECT_EQ(out, ref.out); };
  };
  const auto unchanged = [&impulse](const std::vector<double>& out) { EXPECT_EQ(out, impulse); };
  const std::vector<Case> cases = {
      // The peaking description's mode: its two words in any case, an adaptive mode kept as
      // it always was (not normalised, said), anything else refused.
      {"a passive peaking CTLE", peakString(" (CTLE_PARM_MODE CTLE_MODE_PASSIVE)"), 1, {},
       nullptr},
      {"a manual one in lower case", peakString(" (CTLE_PARM_MODE ctle_mode_manual)"), 1, {},
       dcIs(pzDc, 2.5e-2)},
      {"no mode", peakString(""), 0,
       {"E[000]: CTLE: CTLE_PARM_MODE is not set: " + peakWhy, modeRefused}, nullptr},
      {"the mode \"Manual\"", peakString(" (CTLE_PARM_MODE Manual)"), 0,
       {"E[000]: CTLE: CTLE_PARM_MODE value \"Manual\" cannot be used: " + peakWhy, modeRefused},
       nullptr},
      {"the mode misspelt", peakString(" (CTLE_PARM_MODE CTLE_MODE_MANUEL)"), 0,
       {"E[000]: CTLE: CTLE_PARM_MODE value \"CTLE_MODE_MANUEL\" cannot be used: " + peakWhy,
        modeRefused},
       nullptr},
      {"an adaptive mode",
       replacedAll(peakString(" (CTLE_PARM_MODE CTLEADP)"), "))", ")" + kWalk + ")"), 1,
       {"W[000]: CTLE: CTLE_PARM_MODE value \"CTLEADP\" is an adaptive mode, neither "
        "CTLE_MODE_PASSIVE nor CTLE_MODE_MANUAL: the response from peaking parameters is not "
        "normalised, its gain at 0 Hz is -223.547 dB"},
       [](const std::vector<double>& out) { EXPECT_LT(std::fabs(dcOf(out)), 1e-10); }},
      // The mode of another description decides only whether the CTLE adapts.
      {"a mode of no word with poles and zeros", pzString(" (CTLE_PARM_MODE Manual)"), 1,
       {"W[000]: CTLE: CTLE_PARM_MODE value \"Manual\" is none of CTLE_MODE_PASSIVE, "
        "CTLE_MODE_MANUAL and an adaptive mode (one holding CTLEADP): the CTLE is not adaptive, "
        "and its response does not depend on the mode"},
       same(pz)},
      {"a mode word with poles and zeros", pzString(" (CTLE_PARM_MODE CTLE_MODE_PASSIVE)"), 1, {},
       same(pz)},
      // The switch: its words silently, anything else read as false, said.
      {"the switch On", pzString(" (CTLE_ISENABLED On)"), 1,
       {"W[000]: CTLE: CTLE_ISENABLED value \"On\" is no switch word (true: one beginning with T, "
        "Y or 1; false: F, N or 0)" + passThrough},
       unchanged},
      {"the switch empty", pzString(" (CTLE_ISENABLED \"\")"), 1,
       {"W[000]: CTLE: CTLE_ISENABLED value \"\" is empty" + passThrough}, unchanged},
      {"the switch no", pzString(" (CTLE_ISENABLED no)"), 1, {}, unchanged},
      {"the switch 0", pzString(" (CTLE_ISENABLED 0)"), 1, {}, unchanged},
      {"the switch Yes", pzString(" (CTLE_ISENABLED Yes)"), 1, {}, same(pz)},
      {"the switch TRUE", pzString(" (CTLE_ISENABLED TRUE)"), 1, {}, same(pz)},
      // The data type: one that names none of the three descriptions.
      {"a data type of no word", "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZ))", 0,
       {"E[000]: CTLE: CTLE_PARM_TYPE value \"CTLE_DATA_PZ\" is none of its words; it takes "
        "CTLE_DATA_FILE, CTLE_DATA_PZDT or CTLE_DATA_PARM",
        "E[021]: Required Config setting CTLE_PARM_TYPE is not set or invalid."},
       nullptr},
      // Poles and zeros in Hz read in GHz: beyond the sampling rate (200 GHz at 5 ps), said.
      {"poles and a zero in Hz", pzString("", "4e9 15e9 30e9", "2e9"), 1,
       {"W[000]: CTLE: CTLE_PARM_POLE value \"4e9 15e9 30e9\": 4e9, 15e9 and 30e9 GHz lie beyond "
        "the sampling rate, 200 GHz (one over the sample interval): poles and zeros are given in "
        "GHz; they are used as given",
        "W[000]: CTLE: CTLE_PARM_ZERO value \"2e9\": 2e9 GHz lies beyond the sampling rate, 200 "
        "GHz (one over the sample interval): poles and zeros are given in GHz; it is used as "
        "given"},
       // So far above every frequency the taps hold, the CTLE is its gain alone.
       [&](const std::vector<double>& out) {
         ASSERT_EQ(out.size(), flat.out.size());
         for (size_t i = 0; i < out.size(); ++i)
           ASSERT_NEAR(out[i], flat.out[i], 1e-6 * std::fabs(flat.out[64])) << i;
       }},
      {"poles at the sampling rate", pzString("", "4 15 200", "2"), 1, {}, nullptr},
      // Tables: from above 0 Hz, below 0 Hz, with magnitudes too large for the host's scale.
      {"a table from 1 GHz", tableString("$T/ctle_fd_from1g.csv"), 1,
       {"W[000]: CTLE CTLE: the frequency table $T/ctle_fd_from1g.csv starts above 0 Hz, at "
        "1e+09 Hz" + kContinuedBelow},
       dcIs(readTableStarts()[1].dc, 1e-3)},
      {"the same sealed", tableString("$D/from1g.ENS"), 1,
       {"W[000]: CTLE CTLE: the encrypted frequency table $D/from1g.ENS starts above 0 Hz" +
        kContinuedBelow},
       dcIs(readTableStarts()[1].dc, 1e-3)},
      {"a table from 0 Hz", tableString("$T/ctle_fd_from0.csv"), 1, {},
       dcIs(readTableStarts()[0].dc, 1e-9)},
      {"a table from below 0 Hz", tableString("$D/fd_neg.csv"), 0,
       {"E[000]: CTLE CTLE: the frequency table $D/fd_neg.csv starts below 0 Hz, at -1e+09 Hz; a "
        "response is read from 0 Hz up; no response"},
       nullptr},
      {"the same sealed", tableString("$D/fd_neg.ENS"), 0,
       {"E[000]: CTLE CTLE: the encrypted frequency table $D/fd_neg.ENS starts below 0 Hz; a "
        "response is read from 0 Hz up; no response"},
       nullptr},
      {"a table from above 0.4 of the sampling rate", tableString("$D/fd_high.csv"), 0,
       {"E[000]: CTLE CTLE: the frequency table $D/fd_high.csv starts above 8e+10 Hz, 0.4 of "
        "the sampling rate: taps at the sample interval cannot follow it; no response"},
       nullptr},
      {"magnitudes of 1e299", tableString("$D/fd_huge.csv"), 0,
       {"W[000]: CTLE CTLE: the frequency table $D/fd_huge.csv ends at 5e+10 Hz" + continuedAbove,
        "W[000]: CTLE CTLE: the frequency table $D/fd_huge.csv" + oneMagnitude,
        "E[000]: CTLE CTLE: CTLE_PARM_FILE: the taps from the data file $D/fd_huge.csv sum in "
        "magnitude beyond what a double holds over the sample interval, 5e-12 s: an impulse "
        "column in 1/s through them would overflow; no response"},
       nullptr},
      {"the same sealed", tableString("$D/fd_huge.ENS"), 0,
       {"W[000]: CTLE CTLE: the encrypted frequency table $D/fd_huge.ENS ends" + continuedAbove,
        "W[000]: CTLE CTLE: the encrypted frequency table $D/fd_huge.ENS" + oneMagnitude,
        "E[000]: CTLE CTLE: CTLE_PARM_FILE: the taps from the encrypted data file "
        "$D/fd_huge.ENS sum in magnitude beyond what a double holds over the sample interval, "
        "5e-12 s: an impulse column in 1/s through them would overflow; no response"},
       nullptr},
      // Cells with text after their number: read as the number, said once per table.
      {"a cell with a unit", tableString("$D/fd_unit.csv"), 1,
       {"W[000]: CTLE: CTLE_PARM_FILE: the cell \"0.8123abc\" in data row 2, column 2 (\"Mag\") "
        "of the table $D/fd_unit.csv reads as 0.8123; the \"abc\" after the number is ignored" +
            others,
        "W[000]: CTLE CTLE: the frequency table $D/fd_unit.csv ends at 2e+09 Hz" + continuedAbove},
       same(plainCell)},
      {"three such cells", tableString("$D/fd_units.csv"), 1,
       {"W[000]: CTLE: CTLE_PARM_FILE: the cell \"0.8123abc\" in data row 2, column 2 (\"Mag\") "
        "of the table $D/fd_units.csv reads as 0.8123; the \"abc\" after the number is ignored" +
            others,
        "W[000]: CTLE CTLE: the frequency table $D/fd_units.csv ends at 2e+09 Hz" + continuedAbove},
       same(plainCell)},
      {"the cell sealed", tableString("$D/fd_unit.ENS"), 1,
       {"W[000]: CTLE: CTLE_PARM_FILE: the cell in data row 2, column 2 of the encrypted table "
        "$D/fd_unit.ENS has text after its number, which is ignored" + others,
        "W[000]: CTLE CTLE: the encrypted frequency table $D/fd_unit.ENS ends" + continuedAbove},
       same(plainCell)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryRun run = runEntry(c.params, dir.path);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.lines, c.lines);
    // What an encrypted table holds is never shown.
    if (c.params.find(".ENS") != std::string::npos) {
      for (const std::string& line : run.lines)
        for (const char* secret : {"0.8123", "abc", "e+299", "Mag", "e+09"}) {
          EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    if (c.used && run.rc == 1) c.used(run.out);
    for (double v : run.out) ASSERT_TRUE(std::isfinite(v));
  }
  unsetenv(TEncDecUtil::sPassPhraseVar);
}

// Where the doubles overflow, in closed form. A host's impulse column holds h(t) in 1/s: a
// channel of DC gain 1 reaches 1 / ts at most, in one sample, and a CTLE of DC gain A makes
// that A / ts (its taps sum to A, so their magnitudes sum to A or more): beyond the largest
// double once A > DBL_MAX ts. A flat table (and a flat gain from poles and zeros) of A = 2
// DBL_MAX ts is refused naming the key and the file; one of DBL_MAX ts / 8 gives that column
// back finite, with its DC gain A. Before
// that, a table is fitted divided by its largest magnitude, and its taps must stay finite when
// multiplied back by up to 128 times that: DBL_MAX / 100 is refused as too large to transform,
// DBL_MAX / 200 is fitted and then refused for the host's scale. Magnitudes of about 1e299
// were handed back as infinity.
TEST(TCTLE, OverflowOfTheHostsScaleInClosedForm) {
  TFFE linked;
  TempDir dir;
  const double top = std::numeric_limits<double>::max();
  const double limit = top * kEntryTs;
  const auto flat = [&](const std::string& name, double a) {
    std::ostringstream table;
    table.precision(17);
    table << "Freq,Mag,Ph\n";
    for (int i = 0; i <= 50; ++i) table << i * 1e9 << "," << a << ",0\n";
    writeText(dir.file(name), table.str());
    return tableString("$D/" + name);
  };
  const auto gain = [&](double a) {
    std::ostringstream ofst;
    ofst.precision(17);
    ofst << 20 * std::log10(a);
    return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_OFST " + ofst.str() +
           "))";
  };
  const std::string scale = " sum in magnitude beyond what a double holds over the sample "
                            "interval, 5e-12 s: an impulse column in 1/s through them would "
                            "overflow; no response";
  // A flat table ends with its response at its peak, and is continued.
  const auto continued = [](const std::string& name) {
    return "W[000]: CTLE CTLE: the frequency table $D/" + name +
           " ends at 5e+10 Hz with its response still above a tenth of its peak: above its last "
           "row it is continued with its last rows' slope and delay and rolled off to nothing by "
           "twice its last frequency (or half the sampling rate); the taps follow the "
           "continuation as closely as causal taps can";
  };
  // Its phase column is all zero: its magnitude's minimum phase is used, which is said.
  const auto phaseless = [](const std::string& name) {
    return "W[000]: CTLE CTLE: the frequency table $D/" + name +
           " has one phase in every row (a table of magnitudes alone): the minimum phase its "
           "magnitude implies is used";
  };
  struct Case {
    const char* name;
    std::string params;
    double a;  // the DC gain, when AMI_Init takes it
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a flat table of DBL_MAX ts / 8", flat("low.csv", limit / 8), limit / 8,
       {continued("low.csv"), phaseless("low.csv")}},
      {"a flat table of 2 DBL_MAX ts", flat("high.csv", 2 * limit), 0,
       {continued("high.csv"), phaseless("high.csv"),
        "E[000]: CTLE CTLE: CTLE_PARM_FILE: the taps from the data file $D/high.csv" + scale}},
      {"a flat gain of DBL_MAX ts / 8", gain(limit / 8), limit / 8, {}},
      {"a flat gain of 2 DBL_MAX ts", gain(2 * limit), 0,
       {"E[000]: CTLE CTLE: CTLE_PARM_OFST: the taps from the gain of CTLE_PARM_OFST" + scale}},
      {"a flat table of DBL_MAX / 200", flat("sums.csv", top / 200), 0,
       {continued("sums.csv"), phaseless("sums.csv"),
        "E[000]: CTLE CTLE: CTLE_PARM_FILE: the taps from the data file $D/sums.csv" + scale}},
      {"a flat table of DBL_MAX / 100", flat("grid.csv", top / 100), 0,
       {"E[000]: CTLE CTLE: the table $D/grid.csv holds magnitudes up to " +
        stringify<double>(top / 100) + ", too large to transform without overflow; no response"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryRun run = runEntry(c.params, dir.path);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.rc, c.a > 0.0 ? 1 : 0);
    if (run.rc != 1) continue;
    for (double v : run.out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(dcOf(run.out) / c.a, 1.0, 1e-9);
  }
}
