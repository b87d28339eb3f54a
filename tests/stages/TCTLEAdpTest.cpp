#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCTLE.h"
#include "TCTLEAdp.h"
#include "TLogger.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

const std::string kData = STAGES_TEST_DATA;
const double kTs = 1e-12;
const double kTb = 4e-12;  // 4 samples per bit
const int kSpb = 4;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items) : ModelSetting(items, kTs, kTb) {}
  std::unique_ptr<TCTLE> ctle(const std::string& name = "CTLE") {
    return make<TCTLE>(name);
  }
  std::unique_ptr<TCTLEAdp> adp(const std::string& name = "CADP") {
    return make<TCTLEAdp>(name);
  }
};

// A time table at Ts whose columns are one-tap filters of the given gains, delayed by a sample.
std::string gainTable(const TempDir& dir, const std::vector<double>& gains) {
  std::ostringstream out;
  out << "t";
  for (size_t k = 0; k < gains.size(); ++k) out << ",f" << k + 1;
  out << "\n";
  for (int row = 0; row < 4; ++row) {
    out << row * 1e-12;
    for (double g : gains) out << "," << (row == 1 ? g : 0.0);
    out << "\n";
  }
  const std::string path = dir.file("gains.csv");
  std::ofstream(path) << out.str();
  return path;
}

std::string adpItems(const std::string& table, int column, int fltIndx, int lock, double target,
                     double tolerance, int avg, int delay) {
  std::ostringstream out;
  out << "(CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" << table << "\") (CTLE_PARM_INDX "
      << column << ") (CADP_FLT_INDX " << fltIndx << ") (CADP_NUM_LOCK " << lock
      << ") (CADP_TAR_VOLT " << target << ") (CADP_TOL_VOLT " << tolerance
      << ") (CADP_NUM_MAVG " << avg << ") (CADP_INIT_DLY " << delay << ")";
  return out.str();
}

// Windows of 2 bits after a 1-bit delay: level k holds for window k.
std::vector<double> levels(const std::vector<double>& perWindow, int windowBits = 2,
                           int delayBits = 1, int extraBits = 8) {
  std::vector<double> x;
  x.insert(x.end(), delayBits * kSpb, perWindow.empty() ? 0.0 : perWindow[0]);
  for (double v : perWindow) x.insert(x.end(), windowBits * kSpb, v);
  x.insert(x.end(), extraBits * kSpb, perWindow.empty() ? 0.0 : perWindow.back());
  return x;
}

double gainOf(const std::vector<double>& h) {
  double s = 0.0;
  for (double v : h) s += v;
  return s;
}

}  // namespace

TEST(TCTLEAdp, KeysAndNames) {
  TCTLEAdp proto;
  EXPECT_EQ(proto.getTypeTag(), "CADP");
  EXPECT_EQ(proto.getInstName(), "CADP");
  EXPECT_EQ(proto.getCfgKeys().size(), 6u);
  EXPECT_TRUE(proto.isNLTV());
  EXPECT_TRUE(proto.setup());
  EXPECT_TRUE(proto.reset());
  EXPECT_FALSE(proto.isLocked());
  EXPECT_EQ(proto.getCurIdx(), -1);
  EXPECT_EQ(proto.getRefIdx(), -1);

  Setting s("(CADP_NUM_LOCK 4) (CADP3_NUM_LOCK 9) (CADP_TAR_VOLT 0.3)");
  auto adp = s.adp();
  const std::vector<std::string> keys = {"CADP_FLT_INDX", "CADP_NUM_LOCK", "CADP_TAR_VOLT",
                                         "CADP_TOL_VOLT", "CADP_NUM_MAVG", "CADP_INIT_DLY"};
  const std::vector<std::string> descs = {
      "Column index of the filter in original CTLE table file",
      "Lock adaptation after x number of adaptation cycles",
      "Target voltage",
      "Tolerance voltage for using another adaptation",
      "Number of bits for moving average (must match PRBS type)",
      "Number of bits to ignore for initial adaptation"};
  EXPECT_EQ(adp->getCfgKeys(), keys);
  EXPECT_EQ(adp->getCfgDesc(), descs);
  EXPECT_EQ(adp->getCfgVals(), (std::vector<std::string>{"", "4", "0.3", "", "", ""}));

  std::unique_ptr<TSubStage> third(adp->clone("CADP3", &s.tree, s.model.get()));
  EXPECT_EQ(third->getCfgKeys()[TCTLEAdp::NUM_LOCK], "CADP3_NUM_LOCK");
  EXPECT_EQ(third->getCfgVals()[TCTLEAdp::NUM_LOCK], "9");
}

// Candidates of a time table: one per value column, the CTLE's own column first.
TEST(TCTLEAdp, CandidatesOfATimeTable) {
  TempDir dir;
  const std::string table = gainTable(dir, {0.5, 1.0, 2.0});
  Setting s(adpItems(table, 2, 0, 2, 1.0, 0.1, 2, 1));
  auto ctle = s.ctle();
  ASSERT_TRUE(ctle->setup());
  auto adp = s.adp();
  ASSERT_TRUE(adp->initialize(ctle.get()));
  EXPECT_EQ(adp->getCurIdx(), 1);
  EXPECT_EQ(adp->getRefIdx(), -1);
  ASSERT_EQ(adp->getFilters().size(), 3u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(adp->getFilters()[k], (std::vector<double>{0, 0.5 * (1 << k), 0, 0}));
  EXPECT_EQ(ctle->getImpResp(), adp->getFilters()[1]);
  EXPECT_EQ(ctle->getCfgVals()[TCTLE::PARM_INDX], "2");
}

// The walk over the candidates, one row per situation: the index moves down when the average
// is below the band and up when above. A constant level v through a filter of gain g averages
// v times g.
TEST(TCTLEAdp, WalkTable) {
  const std::vector<double> rising = {0.5, 1.0, 2.0, 4.0}, falling = {4.0, 2.0, 1.0, 0.5};
  struct Case {
    const char* what;
    std::vector<double> gains;
    int column, fltIndx;
    double target, tolerance;
    std::vector<double> windows;  // input level per window
    int chosen;                   // filter index at the end
    bool result;
  };
  const std::vector<Case> cases = {
      {"within the band from the start", rising, 2, 9, 1.0, 0.1, {1, 1, 1, 1, 1, 1}, 1, true},
      {"below, then above: the reversal ends it", rising, 2, 9, 1.0, 0.1, {0.5, 4, 4, 4, 4, 4}, 0,
       false},
      {"two steps, then settled", falling, 1, 9, 1.0, 0.1, std::vector<double>(10, 1.0), 2, true},
      {"past the end of the list", rising, 4, 9, 1.0, 0.1, std::vector<double>(8, 1.0), 3, false},
      {"a later move skips the skip index", rising, 1, 3, 0.2, 0.05, std::vector<double>(8, 1.0),
       3, false},
      {"the first move may land on it", falling, 1, 2, 2.0, 0.1, std::vector<double>(8, 1.0), 1,
       true},
      {"no skip index leaves out the last filter", rising, 3, 0, 0.2, 0.05,
       std::vector<double>(8, 1.0), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string table = gainTable(dir, c.gains);
    Setting s(adpItems(table, c.column, c.fltIndx, 2, c.target, c.tolerance, 2, 1));
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    std::vector<double> x = levels(c.windows);
    EXPECT_EQ(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()), c.result);
    EXPECT_TRUE(adp->isLocked());
    EXPECT_EQ(adp->getCurIdx(), c.chosen);
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), c.gains[c.chosen]);
    EXPECT_EQ(ctle->getCfgVals()[TCTLE::PARM_INDX], std::to_string(c.column));
    // Locked: a second call changes nothing.
    std::vector<double> high = levels(std::vector<double>(10, 100.0));
    EXPECT_TRUE(adp->adapt(high.data(), static_cast<long>(high.size()), ctle.get()));
    EXPECT_EQ(adp->getCurIdx(), c.chosen);
  }
}

// The walk stops once more than N_L windows left the index unchanged, and that count is never
// reset. After N_L + 1 windows in the band the next window still moves the index (gain 1 to 2);
// the one after, in the band again, ends the walk there, before a further window would move it
// on to the gain 4 and off the list's end.
TEST(TCTLEAdp, StopCountIsMoreThanNumLockUnchangedWindows) {
  TempDir dir;
  const std::string table = gainTable(dir, {0.5, 1.0, 2.0, 4.0});
  for (int lock : {0, 1, 2, 5}) {
    SCOPED_TRACE(lock);
    Setting s(adpItems(table, 2, 9, lock, 1.0, 0.1, 2, 1));
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    std::vector<double> windows(lock + 1, 1.0);  // averages 1: in the band
    windows.insert(windows.end(), {2.0, 0.5, 1.0});  // 2 (up), 1 (stop), 2 (would go up)
    std::vector<double> x = levels(windows);
    EXPECT_TRUE(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()));
    EXPECT_EQ(adp->getCurIdx(), 2);
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 2.0);
  }
}

// On the waveform the walk follows the stream and the chosen filter takes over at the sample
// after its last window, however the blocks are cut. Gains 0.5, 1, 2, 4, starting at 1; every
// window averages 4 times the gain, above the band: up to 2 (window 0), to 4 (window 1), and
// past the list (window 2, samples 20 to 27) ends the walk on filter 3 from sample 28 on.
TEST(TCTLEAdp, TheWalkFollowsTheWaveform) {
  TempDir dir;
  const std::string table = gainTable(dir, {0.5, 1.0, 2.0, 4.0});
  const std::vector<double> in = levels(std::vector<double>(10, 4.0));
  for (size_t block : {1, 3, 10, 27, 28, 29, 1000}) {
    SCOPED_TRACE(block);
    Setting s(adpItems(table, 2, 9, 2, 1.0, 0.1, 2, 1) + " (CTLE_PARM_MODE CtleAdp)");
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    ASSERT_NE(ctle->getCtleAdp(), nullptr);
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> x = in;
    for (size_t at = 0; at < x.size(); at += block) {
      const int n = static_cast<int>(std::min(block, x.size() - at));
      ASSERT_TRUE(ctle->calcTDResp(x.data() + at, n, nullptr));
      EXPECT_EQ(ctle->getCtleAdp()->isLocked(), at + n >= 28) << at;
    }
    EXPECT_EQ(ctle->getCtleAdp()->getCurIdx(), 3);
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 4.0);
    // One sample late: the steady start before the first sample, gain 1 up to sample 27.
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(x[i], (i < 28 ? 1.0 : 4.0) * in[i == 0 ? 0 : i - 1]) << i;
  }
}

// Below the band, then above it: one step down (window 0, samples 4 to 11), then the reversal
// (window 1, samples 12 to 19) ends the walk on filter 0, which takes over from sample 20. On
// an impulse column the same walk runs over the column, whose whole length then goes through
// the chosen filter.
TEST(TCTLEAdp, ReversalEndsTheWalk) {
  TempDir dir;
  const std::string table = gainTable(dir, {0.5, 1.0, 2.0, 4.0});
  const std::vector<double> in = levels({0.5, 4, 4, 4, 4, 4});
  for (bool wave : {true, false}) {
    SCOPED_TRACE(wave ? "waveform" : "impulse column");
    Setting s(adpItems(table, 2, 9, 2, 1.0, 0.1, 2, 1) + " (CTLE_PARM_MODE CTLEADP)");
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    s.model->setCallPhase(wave ? TAMIInterface::PHASE_GETWAVE : TAMIInterface::PHASE_INIT);
    std::vector<double> x = in;
    ASSERT_TRUE(ctle->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    EXPECT_EQ(ctle->getCtleAdp()->getCurIdx(), 0);
    EXPECT_EQ(x[0], (wave ? 1.0 : 0.0) * in[0]);  // steady start, or silence
    for (size_t i = 1; i < x.size(); ++i)
      ASSERT_DOUBLE_EQ(x[i], (wave && i < 20 ? 1.0 : 0.5) * in[i - 1]) << i;
  }
}

// Frequency tables hold two columns per filter.
TEST(TCTLEAdp, FrequencyTableCandidates) {
  const std::string table = kData + "/ctle_fd_adapt.csv";
  auto tapsOf = [&](int column) {
    Setting s(adpItems(table, column, 0, 2, 1, 0.1, 2, 1));
    auto ctle = s.ctle();
    EXPECT_TRUE(ctle->setup());
    return ctle->getImpResp();
  };
  const std::vector<double> f0 = tapsOf(1), f1 = tapsOf(3), f2 = tapsOf(5);
  // Each filter is the one before raised by 6 dB (the taps of each are cut at their own end).
  EXPECT_NEAR(gainOf(f1) / gainOf(f0) / std::pow(10.0, 6 / 20.0), 1.0, 1e-3);
  EXPECT_NEAR(gainOf(f2) / gainOf(f1) / std::pow(10.0, 6 / 20.0), 1.0, 1e-3);

  {
    Setting s(adpItems(table, 3, 5, 2, 1, 0.1, 2, 1));
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    ASSERT_TRUE(adp->initialize(ctle.get()));
    EXPECT_EQ(adp->getCurIdx(), 1);
    EXPECT_EQ(adp->getRefIdx(), 2);
    ASSERT_EQ(adp->getFilters().size(), 3u);
    EXPECT_EQ(adp->getFilters()[0], f0);
    EXPECT_EQ(adp->getFilters()[1], f1);
    EXPECT_EQ(adp->getFilters()[2], f2);
  }
  // Column 2 is no filter's first column: the walk starts at filter 0, rebuilt from column 1,
  // which also becomes the CTLE's response.
  {
    Setting s(adpItems(table, 2, 0, 2, 1, 0.1, 2, 1));
    auto ctle = s.ctle();
    ctle->setup();
    auto adp = s.adp();
    ASSERT_TRUE(adp->initialize(ctle.get()));
    EXPECT_EQ(adp->getCurIdx(), 0);
    EXPECT_EQ(adp->getRefIdx(), 0);
    EXPECT_EQ(ctle->getImpResp(), f0);
  }
  // Walking up from filter 0 (every average above the band) with the skip index on filter 2
  // stops at filter 1; without it the walk reaches filter 2.
  for (int flt : {5, 0}) {
    SCOPED_TRACE(flt);
    Setting s(adpItems(table, 1, flt, 2, 0.01, 0.001, 2, 1));
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    std::vector<double> x = levels(std::vector<double>(12, 1.0));
    EXPECT_FALSE(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()));
    EXPECT_EQ(adp->getCurIdx(), flt == 5 ? 1 : 2);
    EXPECT_EQ(ctle->getImpResp(), flt == 5 ? f1 : f2);
  }
}

TEST(TCTLEAdp, NoCandidatesLeaveTheCTLEAlone) {
  Setting s("(CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE 5) (CTLE_PARM_OFST 0) "
            "(CADP_FLT_INDX 0) (CADP_NUM_LOCK 1) (CADP_TAR_VOLT 0) (CADP_TOL_VOLT 0.1) "
            "(CADP_NUM_MAVG 2) (CADP_INIT_DLY 0)");
  auto ctle = s.ctle();
  ASSERT_TRUE(ctle->setup());
  const std::vector<double> own = ctle->getImpResp();
  auto adp = s.adp();
  std::vector<double> x(400, 1.0);
  EXPECT_TRUE(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()));
  EXPECT_TRUE(adp->isLocked());
  EXPECT_TRUE(adp->getFilters().empty());
  EXPECT_EQ(ctle->getImpResp(), own);
}

TEST(TCTLEAdp, UnusableSettingsTable) {
  TempDir dir;
  const std::string table = gainTable(dir, {0.5, 1.0, 2.0});
  // A key that does not convert raises its text and leaves the stage unlocked.
  {
    Setting s("(CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + table +
              "\") (CTLE_PARM_INDX 1) (CADP_FLT_INDX 0)");
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    std::vector<double> x(200, 1.0);
    EXPECT_THROW(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()), std::string);
    EXPECT_FALSE(adp->isLocked());
  }
  // An empty averaging window is refused with message 21.
  {
    Setting s(adpItems(table, 2, 0, 2, 1.0, 0.1, 0, 1));
    auto ctle = s.ctle();
    ASSERT_TRUE(ctle->setup());
    auto adp = s.adp();
    std::ostringstream log;
    TLogger::getInstance()->setAMIStream(&log);
    std::vector<double> x(200, 1.0);
    EXPECT_FALSE(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()));
    TLogger::getInstance()->setAMIStream(nullptr);
    EXPECT_NE(log.str().find("[021]: Required Config setting CADP_NUM_MAVG"), std::string::npos);
    EXPECT_TRUE(adp->isLocked());
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 1.0);
  }
  EXPECT_FALSE(TCTLEAdp().adapt(nullptr, 0, nullptr));
}

// A candidate column that gives no filter (here one whose taps sum beyond a double). The walk
// may reach it: the CTLE's set-up refuses, naming it, and keeps no candidate, and a walk run
// anyway refuses every block (it used to move onto the empty filter and pass the wave through
// unequalised, reporting success). The one filter the walk can never reach (the last, with
// the skip index below 0) is left out with a warning instead.
TEST(TCTLEAdp, CandidatesThatCannotBeSetUp) {
  TempDir dir;
  const std::string table = dir.file("third_bad.csv");
  std::ofstream(table) << "t,f1,f2,f3\n0,0,0,0\n1e-12,0.5,1,1e308\n2e-12,0,0,1e308\n3e-12,0,0,0\n";
  const std::string items = " (CTLE_PARM_MODE CTLEADP)";
  const std::string said =
      "CADP: the candidate filter 2 from column 3 (CTLE_PARM_INDX 3) of the table " + table +
      " cannot be set up; ";
  // Every window averages 4 times the gain: above the band, so the walk moves up.
  const std::vector<double> in = levels(std::vector<double>(10, 4.0));
  {
    Setting s(adpItems(table, 2, 9, 2, 1.0, 0.1, 2, 1) + items);
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_FALSE(ctle->setup());
    EXPECT_TRUE(log.has("E[000]: " + said + "the walk may choose it: the adaptive CTLE is refused"))
        << log.text.str();
    EXPECT_TRUE(log.has("E[021]: Required Config setting CTLE_PARM_FILE is not set or invalid."));
    EXPECT_TRUE(ctle->getCtleAdp()->getFilters().empty());
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 1.0);  // its own, restored
    EXPECT_EQ(ctle->getCfgVals()[TCTLE::PARM_INDX], "2");
    for (bool wave : {true, false}) {
      SCOPED_TRACE(wave ? "waveform" : "impulse column");
      auto again = s.ctle();
      again->setup();
      s.model->setCallPhase(wave ? TAMIInterface::PHASE_GETWAVE : TAMIInterface::PHASE_INIT);
      std::vector<double> x = in;
      EXPECT_FALSE(again->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
      EXPECT_TRUE(again->getCtleAdp()->isRefused());
      EXPECT_FALSE(again->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    }
    // A walk of its own over the CTLE: refused and locked, the CTLE's filter kept.
    auto adp = s.adp();
    std::vector<double> x = in;
    EXPECT_FALSE(adp->adapt(x.data(), static_cast<long>(x.size()), ctle.get()));
    EXPECT_TRUE(adp->isLocked());
    EXPECT_TRUE(adp->isRefused());
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 1.0);
  }
  {
    Setting s(adpItems(table, 2, 0, 2, 1.0, 0.1, 2, 1) + items);
    auto ctle = s.ctle();
    LogCapture log;
    EXPECT_TRUE(ctle->setup());
    EXPECT_TRUE(log.has("W[000]: " + said +
                        "the walk never reaches it (CADP_FLT_INDX 0 leaves out the last filter): "
                        "it is left out"))
        << log.text.str();
    EXPECT_FALSE(log.has("E[021]"));
    const std::vector<std::vector<double> >& filters = ctle->getCtleAdp()->getFilters();
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_TRUE(filters[2].empty());
    s.model->setCallPhase(TAMIInterface::PHASE_INIT);
    std::vector<double> x = in;
    EXPECT_TRUE(ctle->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    EXPECT_EQ(ctle->getCtleAdp()->getCurIdx(), 1);
    EXPECT_FALSE(ctle->getCtleAdp()->isRefused());
    EXPECT_DOUBLE_EQ(gainOf(ctle->getImpResp()), 1.0);
  }
}

// A frequency table that starts above 0 Hz (and ends with its response still high): every
// candidate filter is held below its first row at that row's gain and sign down to 0 Hz,
// and the table's warning is said once, not once per candidate. Below its first row each
// candidate once held that row's value, its phase too.
TEST(TCTLEAdp, CandidatesOfATableFromAboveZeroHertz) {
  TempDir dir;
  std::ifstream in(kData + "/ctle_fd_adapt.csv");
  std::string header, line, table;
  std::getline(in, header);
  table = header + "\n";
  std::vector<double> dcRe, firstRow;
  while (std::getline(in, line)) {
    if (std::stod(line) == 0.0) {
      std::istringstream cells(line);
      std::string cell;
      for (int c = 0; std::getline(cells, cell, ','); ++c)
        if (c % 2 == 1) dcRe.push_back(std::stod(cell));
    }
    if (std::stod(line) < 1e9) continue;
    if (firstRow.empty()) {
      std::istringstream cells(line);
      std::string cell;
      std::vector<double> v;
      for (int c = 0; std::getline(cells, cell, ','); ++c)
        if (c > 0) v.push_back(std::stod(cell));
      for (size_t k = 0; k + 1 < v.size(); k += 2)
        firstRow.push_back(v[k] < 0.0 ? -std::hypot(v[k], v[k + 1]) : std::hypot(v[k], v[k + 1]));
    }
    table += line + "\n";
  }
  ASSERT_EQ(dcRe.size(), 3u);
  ASSERT_EQ(firstRow.size(), 3u);
  const std::string path = dir.file("from1g.csv");
  std::ofstream(path) << table;

  Setting s("(CTLE_PARM_MODE CTLEADP) " + adpItems(path, 3, 0, 2, 1, 0.1, 2, 1));
  auto ctle = s.ctle();
  LogCapture log;
  ASSERT_TRUE(ctle->setup());
  EXPECT_EQ(log.text.str(),
            "W[000]: CTLE CTLE: the frequency table " + path +
                " starts above 0 Hz, at 1e+09 Hz, and ends at 5e+10 Hz with its response still "
                "above a tenth of its peak: below its first row the response is continued to a "
                "real gain at 0 Hz, joining its first rows smoothly; above its last row it is "
                "continued with its last rows' slope and delay and rolled off to nothing by twice "
                "its last frequency (or half the sampling rate); the taps follow the continuation "
                "as closely as causal taps can\n");
  const TCTLEAdp* adp = ctle->getCtleAdp();
  ASSERT_NE(adp, nullptr);
  ASSERT_EQ(adp->getFilters().size(), 3u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(gainOf(adp->getFilters()[k]) / firstRow[k], 1.0, 1e-9) << k;
}
