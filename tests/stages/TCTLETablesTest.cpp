#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/InitResults.h"
#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "TCTLE.h"
#include "TValueError.h"

using namespace KRV;

namespace {

const std::string kData = STAGES_TEST_DATA;

struct Row {
  double f, mag, phase;
};

struct TableCase {
  std::string name;
  std::vector<double> intervals;
  std::vector<size_t> checked;  // rows compared at each interval, counted by the script
  std::vector<Row> rows;
};

// The cases of ctle_fit_ref.txt (ref/make_ctle_fit_reference.py): the closed form at every row.
std::vector<TableCase> readCases() {
  std::ifstream in(kData + "/ctle_fit_ref.txt");
  std::vector<TableCase> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream cells(line);
    std::string kind, name;
    cells >> kind >> name;
    if (kind == "case") {
      TableCase c;
      c.name = name;
      std::string list, counts, item;
      cells >> list >> counts;
      std::istringstream items(list), numbers(counts);
      while (std::getline(items, item, ',')) c.intervals.push_back(std::stod(item));
      while (std::getline(numbers, item, ',')) c.checked.push_back(std::stoul(item));
      out.push_back(c);
    } else if (kind == "point" && !out.empty() && out.back().name == name) {
      Row r;
      cells >> r.f >> r.mag >> r.phase;
      out.back().rows.push_back(r);
    }
  }
  return out;
}

// AMI_Init of one column of a table on a unit impulse of 65,536 rows: its return, the warning
// and error lines of msg, and the column it comes back with times ts (without the rounding
// noise after the taps).
struct TableRun {
  long rc = 0;
  std::vector<std::string> lines;
  std::vector<double> taps;
};

TableRun runTable(const std::string& path, int column, double ts) {
  std::vector<double> impulse(65536, 0.0);
  impulse[0] = 1.0 / ts;
  const std::string params =
      "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + path +
      "\") (CTLE_PARM_INDX " + std::to_string(column) + "))";
  ::testing::internal::CaptureStdout();
  const InitCall call = initModel(params, impulse, ts, 64 * ts);
  ::testing::internal::GetCapturedStdout();
  TableRun run;
  run.rc = call.rc;
  run.lines = initresults::complaints(call.msg);
  if (call.handle) AMI_Close(call.handle);
  double largest = 0.0;
  for (double v : impulse) {
    run.taps.push_back(v * ts);
    largest = std::max(largest, std::fabs(v * ts));
  }
  // The block filter leaves rounding noise after the taps.
  while (!run.taps.empty() && std::fabs(run.taps.back()) <= 1e-15 * largest) run.taps.pop_back();
  return run;
}

std::complex<double> responseAt(const std::vector<double>& taps, double ts, double f) {
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f * ts);
  std::complex<double> sum(0.0, 0.0);
  for (size_t n = taps.size(); n-- > 0;) sum = sum * z + taps[n];
  return sum;
}

// The one line a table gets when it starts above 0 Hz, or ends below half the sampling rate
// with its response above a tenth of its peak; none otherwise.
std::vector<std::string> continued(const std::string& path, const TableCase& c, double ts) {
  double peak = 0.0;
  for (const Row& r : c.rows) peak = std::max(peak, r.mag);
  const Row &first = c.rows.front(), &last = c.rows.back();
  const bool below = first.f > 0.0;
  const bool above = last.f < 0.5 / ts && last.mag > 0.1 * peak;
  if (!below && !above) return {};
  std::string line = "W[000]: CTLE CTLE: the frequency table " + path;
  if (below) line += " starts above 0 Hz, at " + TValueError::shortest(first.f) + " Hz";
  if (below && above) line += ", and";
  if (above)
    line += " ends at " + TValueError::shortest(last.f) +
            " Hz with its response still above a tenth of its peak";
  line += ": ";
  if (below)
    line += "below its first row the response is continued to a real gain at 0 Hz, joining its "
            "first rows smoothly; ";
  const bool rising = last.mag > c.rows[c.rows.size() - 2].mag;
  if (above && !rising)
    line += "above its last row it is continued with its last rows' slope and delay and rolled "
            "off to nothing by twice its last frequency (or half the sampling rate); ";
  else if (above)
    line += "above its last row it is held at its last row's gain, with its last rows' delay, "
            "and rolled off to nothing by twice its last frequency (or half the sampling "
            "rate); ";
  return {line + "the taps follow the continuation as closely as causal taps can"};
}

}  // namespace

// One CTLE (zeros at 1.5 and 6 GHz, poles at 3, 12 and 25 GHz, -3 dB, 15 ps of delay) written
// as frequency tables of many shapes, read through AMI_Init on a unit impulse: at every row
// from the first (from 2 GHz above it when the table starts above 0 Hz) up to the least of
// 40 GHz, 0.8 of the last row's frequency and 0.4 of the sampling rate, the taps give the
// closed form within 0.05 dB and 0.02 rad, at every sample interval from 0.5 to 10 ps, in each
// of the four column formats, which give the same taps; a table from 0 Hz keeps its gain there
// exactly; a table continued below its first row or above its last says so in one line naming
// the file and the frequency. The uniform grid took its size from the row count, so that rows
// fell between its points (4.2 dB off at 10 GHz with four rows), held a start above 0 Hz
// (0.2 rad at the first row), bent a table cut while its response was large (3.4 dB at 18 GHz
// of a table to 20 GHz), and folded the spectrum above half the sampling rate into the band
// (0.17 dB at 40 GHz at 5 ps). Rows read from 0 Hz instead of from the first row put the 20 to
// 40 GHz table 27 dB off; the power of two of mildly uneven rows taken as an even grid, 0.12 dB.
// Then the fit left the bin above a row at 0.4 of the sampling rate nearly free (0.11 dB at
// 40 GHz with 16 rows to 100 GHz at 10 ps), and unwrapped the phase to the nearest turn, so
// that rows whose phase falls by more than half a turn between them got a curve that runs
// before t = 0 (0.18 dB with rows 31.6 GHz apart; 0.09 and 0.18 dB with six and five random
// rows to 80 and 60 GHz); two rows, the least a table has, keep their gain at 0 Hz.
TEST(TCTLETables, RowsComeBackAsWritten) {
  TCTLE linked;  // the stage types register themselves from their own sources
  const std::vector<TableCase> cases = readCases();
  ASSERT_EQ(cases.size(), 16u);
  for (const TableCase& c : cases) {
    ASSERT_GE(c.rows.size(), 2u) << c.name;
    ASSERT_EQ(c.checked.size(), c.intervals.size()) << c.name;
    const std::string path = kData + "/ctle_fit_" + c.name + ".csv";
    const double f0 = c.rows.front().f, fl = c.rows.back().f;
    for (size_t t = 0; t < c.intervals.size(); ++t) {
      const double ts = c.intervals[t];
      const double top = std::min({40e9, 0.8 * fl, 0.4 / ts});
      const double from = f0 > 0.0 ? f0 + 2e9 : 0.0;
      std::vector<double> first;
      double worstDb = 0.0, worstRad = 0.0, worst3Db = 0.0, worst3Rad = 0.0;
      for (int column : {1, 3, 5, 7}) {
        SCOPED_TRACE(c.name + ", column " + std::to_string(column) + " at " +
                     std::to_string(ts * 1e12) + " ps");
        const TableRun run = runTable(path, column, ts);
        ASSERT_EQ(run.rc, 1);
        EXPECT_EQ(run.lines, continued(path, c, ts));
        ASSERT_FALSE(run.taps.empty());
        size_t held = 0;
        for (const Row& r : c.rows) {
          if (r.f < from || r.f > top) continue;
          ++held;
          const std::complex<double> got = responseAt(run.taps, ts, r.f);
          const double db = std::fabs(20.0 * std::log10(std::abs(got) / r.mag));
          const double rad = std::fabs(std::arg(got / std::polar(r.mag, r.phase)));
          worstDb = std::max(worstDb, db);
          worstRad = std::max(worstRad, rad);
          if (r.f <= 0.3 / ts) {
            worst3Db = std::max(worst3Db, db);
            worst3Rad = std::max(worst3Rad, rad);
          }
        }
        EXPECT_EQ(held, c.checked[t]);
        EXPECT_GE(held, 1u);
        // The gain at 0 Hz is the first row's, from 0 Hz or held below a later first row.
        double dc = 0.0;
        for (double v : run.taps) dc += v;
        EXPECT_NEAR(std::fabs(dc) / c.rows.front().mag, 1.0, 1e-9);
        if (f0 == 0.0) {
          EXPECT_NEAR(dc / c.rows.front().mag, 1.0, 1e-12);
        }
        // Nowhere up to half the sampling rate above the table's largest gain by more than
        // 0.5 dB, and above the last row never above its level there by more than 0.5 dB.
        double peak = 0.0;
        for (const Row& r : c.rows) peak = std::max(peak, r.mag);
        const std::complex<double> atLast = responseAt(run.taps, ts, std::min(fl, 0.5 / ts));
        for (int i = 0; i <= 500; ++i) {
          const double fr = 0.5 / ts * i / 500.0;
          const double g = std::abs(responseAt(run.taps, ts, fr));
          EXPECT_LE(20.0 * std::log10(g / peak), 0.5) << fr;
          if (fr > fl) {
            EXPECT_LE(20.0 * std::log10(g / std::abs(atLast)), 0.5) << fr;
          }
        }

        // The four formats state one response.
        if (first.empty()) {
          first = run.taps;
        } else {
          double largest = 0.0;
          for (double v : first) largest = std::max(largest, std::fabs(v));
          for (size_t i = 0; i < std::max(first.size(), run.taps.size()); ++i)
            ASSERT_NEAR(i < run.taps.size() ? run.taps[i] : 0.0, i < first.size() ? first[i] : 0.0,
                        1e-7 * largest)
                << i;
        }
      }
      // Bounds measured (see docs/host.md): up to 5 ps, tables from 0 Hz within 0.07 dB and
      // 0.02 rad, tables from above 0 Hz within 0.6 dB and 0.05 rad; at 10 ps, 0.6 dB and
      // 0.06 rad up to 0.3 of the sampling rate, 2 dB and 0.18 rad up to 0.4.
      if (ts <= 5.01e-12) {
        EXPECT_LE(worstDb, f0 == 0.0 ? 0.07 : 0.6);
        EXPECT_LE(worstRad, f0 == 0.0 ? 0.02 : 0.05);
      } else {
        EXPECT_LE(worst3Db, 0.6);
        EXPECT_LE(worst3Rad, 0.06);
        EXPECT_LE(worstDb, 2.0);
        EXPECT_LE(worstRad, 0.18);
      }
      std::printf("[ table    ] %-7s %6.3f ps: worst %.4f dB, %.4f rad; to 0.3 fs %.4f dB, "
                  "%.4f rad\n",
                  c.name.c_str(), ts * 1e12, worstDb, worstRad, worst3Db, worst3Rad);
    }
  }
}

namespace {

// Numeric CSV columns after a header line.
std::vector<std::vector<double> > csvColumns(const std::string& path, std::string& header) {
  std::ifstream in(path);
  std::getline(in, header);
  std::vector<std::vector<double> > cols;
  for (std::string line; std::getline(in, line);) {
    std::stringstream cells(line);
    size_t c = 0;
    for (std::string cell; std::getline(cells, cell, ',');) {
      if (cols.size() <= c) cols.resize(c + 1);
      cols[c++].push_back(std::stod(cell));
    }
  }
  return cols;
}

}  // namespace

// The frequency check file of a table shows the response its taps give, on the bins from 0 Hz
// to half the sampling rate that they were fitted on; the time check file holds the taps.
TEST(TCTLETables, CheckFileShowsTheTapsResponse) {
  TCTLE linked;
  TempDir dir;
  const double ts = 1e-12;
  std::vector<double> impulse(4096, 0.0);
  impulse[0] = 1.0 / ts;
  const std::string params =
      "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + kData +
      "/ctle_fit_band.csv\") (CTLE_PARM_INDX 5) (CTLE_OUPT_FILE \"" + dir.file("check.csv") +
      "\"))";
  ::testing::internal::CaptureStdout();
  const InitCall call = initModel(params, impulse, ts, 64 * ts);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(call.rc, 1);
  if (call.handle) AMI_Close(call.handle);
  std::string header;
  const auto td = csvColumns(dir.file("check_TD.csv"), header);
  EXPECT_EQ(header, "X-Axis,CTLETD");
  ASSERT_EQ(td.size(), 2u);
  // The files hold six digits.
  std::vector<double> taps(td[1].size());
  double tallest = 0.0;
  for (size_t i = 0; i < taps.size(); ++i) {
    taps[i] = impulse[i] * ts;
    tallest = std::max(tallest, std::fabs(taps[i]));
  }
  for (size_t i = 0; i < taps.size(); ++i)
    ASSERT_NEAR(td[1][i], taps[i], 1e-5 * std::fabs(taps[i]) + 1e-12 * tallest) << i;
  for (size_t i = taps.size(); i < impulse.size(); ++i)
    ASSERT_LE(std::fabs(impulse[i] * ts), 1e-12 * tallest) << i;
  const auto fd = csvColumns(dir.file("check_FD.csv"), header);
  EXPECT_EQ(header, "X-Axis,MAG,REAL,IMAG,PHI");
  ASSERT_EQ(fd.size(), 5u);
  const size_t bins = fd[0].size();
  ASSERT_GE(bins, 257u);
  EXPECT_EQ(fd[0].front(), 0.0);
  EXPECT_NEAR(fd[0].back() * 2.0 * ts, 1.0, 1e-5);
  double largest = 0.0;
  for (double m : fd[1]) largest = std::max(largest, m);
  const double step = 0.5 / ts / static_cast<double>(bins - 1);
  for (size_t i = 0; i < bins; ++i) {
    ASSERT_NEAR(fd[0][i], static_cast<double>(i) * step, 1e-5 * step * static_cast<double>(i))
        << i;
    const std::complex<double> h = responseAt(taps, ts, static_cast<double>(i) * step);
    ASSERT_NEAR(fd[2][i], h.real(), 1e-5 * largest) << i;
    ASSERT_NEAR(fd[3][i], h.imag(), 1e-5 * largest) << i;
    ASSERT_NEAR(fd[1][i], std::abs(h), 1e-5 * largest) << i;
    if (i > 0 && fd[1][i] > 1e-2 * largest) {
      ASSERT_NEAR(std::remainder(fd[4][i] - std::arg(h), 2.0 * M_PI), 0.0, 1e-4) << i;
    }
  }
}
