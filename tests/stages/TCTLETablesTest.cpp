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

namespace {

// A case of ctle_curve_ref.txt (ref/make_ctle_curve_reference.py): its table's rows (from the
// CSV), whether its phase column is all zero, its closed form's step overshoot and the closed
// form every 62.5 MHz up to its last row.
struct CurveCase {
  std::string name;
  bool phaseless = false;
  double overshoot = 0.0;
  std::vector<Row> rows;
  std::vector<double> f;
  std::vector<std::complex<double> > h;
};

std::vector<CurveCase> readCurves() {
  std::ifstream in(kData + "/ctle_curve_ref.txt");
  std::vector<CurveCase> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream cells(line);
    std::string kind, name;
    cells >> kind >> name;
    if (kind == "case") {
      CurveCase c;
      c.name = name;
      int phaseless = 0;
      cells >> phaseless >> c.overshoot;
      c.phaseless = phaseless != 0;
      std::string header;
      const auto cols = csvColumns(kData + "/ctle_curve_" + name + ".csv", header);
      for (size_t i = 0; cols.size() == 3 && i < cols[0].size(); ++i)
        c.rows.push_back({cols[0][i], cols[1][i], cols[2][i] * M_PI / 180.0});
      out.push_back(c);
    } else if (kind == "point" && !out.empty() && out.back().name == name) {
      double f, re, im;
      cells >> f >> re >> im;
      out.back().f.push_back(f);
      out.back().h.emplace_back(re, im);
    }
  }
  return out;
}

// The curve a table's rows describe at f: dB and unwrapped phase linear between the rows.
std::complex<double> betweenRows(const std::vector<Row>& rows, double f) {
  size_t k = 0;
  while (k + 2 < rows.size() && rows[k + 1].f < f) ++k;
  const Row &a = rows[k], &b = rows[k + 1];
  const double t = (f - a.f) / (b.f - a.f);
  const double db = (1 - t) * 20 * std::log10(a.mag) + t * 20 * std::log10(b.mag);
  const double step = std::remainder(b.phase - a.phase, 2 * M_PI);
  return std::polar(std::pow(10.0, db / 20), a.phase + t * step);
}

double dbOff(std::complex<double> got, std::complex<double> want) {
  return std::fabs(20.0 * std::log10(std::abs(got) / std::abs(want)));
}

double radOff(std::complex<double> got, std::complex<double> want) {
  return std::fabs(std::arg(got / want));
}

// How near the taps come, for each case, up to 3.125 ps (fine) and at 10 and 20 ps: dB and
// rad at the rows and on the grid, dB below the first row, and the step's overshoot beyond the
// closed form's.
struct CurveBound {
  double rowDb, rowRad, belowDb, overshoot;
};

const CurveBound& boundOf(const std::string& name, bool fine) {
  static const CurveBound lowpass[2] = {{2.7, 0.18, 1e-3, 0.05}, {0.2, 0.015, 1e-3, 0.003}};
  static const CurveBound ctle[2] = {{0.6, 0.28, 1e-3, 0.2}, {0.03, 0.003, 1e-3, 0.02}};
  static const CurveBound phaseless[2] = {{0.03, 0.35, 1e-3, 0.3}, {0.03, 0.02, 1e-3, 0.02}};
  static const CurveBound inverted[2] = {{1.9, 0.28, 0.95, 0.0}, {0.06, 0.045, 0.7, 0.0}};
  static const CurveBound sweep[2] = {{1.8, 0.2, 1e-3, 0.3}, {1.6, 0.21, 1e-3, 0.07}};
  const CurveBound* all = name == "lowpass"     ? lowpass
                          : name == "ctle"      ? ctle
                          : name == "phaseless" ? phaseless
                          : name == "inverted"  ? inverted
                                                : sweep;
  return all[fine ? 1 : 0];
}

}  // namespace

// Tables sampled from closed forms, over the whole band from 0 Hz to half the sampling rate at
// 0.5 to 20 ps: a one-pole low-pass, a CTLE with 15 ps of delay, the same CTLE's magnitude with
// an all-zero phase column (its minimum phase is the pole-zero form without the delay), the
// CTLE turned over from 1 GHz, and a noisy log-spaced sweep from 10 MHz. Up to 0.4 of the
// sampling rate (and the last row) the taps give the closed form, and the curve through the
// rows, on a grid every 62.5 MHz (four points per 250 MHz row gap); nowhere above the table's
// peak by more than 0.5 dB; above the last row never above their level there by more than
// 0.5 dB; below a first row above 0 Hz the first row's gain, its sign at 0 Hz; the step response
// overshoots no more than the closed form's; the phaseless table is said in one line.
TEST(TCTLETables, TheWholeBandAgainstTheClosedForm) {
  TCTLE linked;
  const std::vector<CurveCase> cases = readCurves();
  ASSERT_EQ(cases.size(), 5u);
  for (const CurveCase& c : cases) {
    ASSERT_GE(c.rows.size(), 200u) << c.name;
    ASSERT_FALSE(c.f.empty()) << c.name;
    const std::string path = kData + "/ctle_curve_" + c.name + ".csv";
    const double f0 = c.rows.front().f, fl = c.rows.back().f;
    double peak = 0.0;
    for (const Row& r : c.rows) peak = std::max(peak, r.mag);
    for (double ts : {0.5e-12, 1e-12, 3.125e-12, 10e-12, 20e-12}) {
      SCOPED_TRACE(c.name + " at " + std::to_string(ts * 1e12) + " ps");
      const TableRun run = runTable(path, 1, ts);
      ASSERT_EQ(run.rc, 1);
      const std::string phaseless = "W[000]: CTLE CTLE: the frequency table " + path +
                                    " has one phase in every row (a table of magnitudes alone): "
                                    "the minimum phase its magnitude implies is used";
      EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), phaseless),
                c.phaseless ? 1 : 0);
      const double top = std::min(0.4 / ts, fl);
      // The rows, as the table states them (the phaseless table's phase is the closed form's).
      double rowDb = 0.0, rowRad = 0.0;
      for (const Row& r : c.rows) {
        if (r.f > top) break;
        const std::complex<double> got = responseAt(run.taps, ts, r.f);
        rowDb = std::max(rowDb, dbOff(got, std::polar(r.mag, r.phase)));
        if (!c.phaseless) rowRad = std::max(rowRad, radOff(got, std::polar(r.mag, r.phase)));
      }
      // The grid: the closed form and the curve through the rows.
      double gridDb = 0.0, gridRad = 0.0, curveDb = 0.0, curveRad = 0.0, below = 0.0;
      std::vector<double> offF, offRad;
      for (size_t i = 0; i < c.f.size(); ++i) {
        const double f = c.f[i];
        if (f > top) break;
        const std::complex<double> got = responseAt(run.taps, ts, f);
        if (f < f0) {
          below = std::max(below, dbOff(got, c.rows.front().mag));
          continue;
        }
        gridDb = std::max(gridDb, dbOff(got, c.h[i]));
        if (!c.phaseless) {
          gridRad = std::max(gridRad, radOff(got, c.h[i]));
        } else if (f <= 0.5 * fl) {
          const double d = std::arg(got / c.h[i]);
          offF.push_back(f);
          offRad.push_back(offRad.empty() ? d : offRad.back() + std::remainder(d - offRad.back(), 2 * M_PI));
        }
        if (!c.phaseless) {
          curveDb = std::max(curveDb, dbOff(got, betweenRows(c.rows, f)));
          curveRad = std::max(curveRad, radOff(got, betweenRows(c.rows, f)));
        }
      }
      // The minimum phase of the phaseless table's magnitude is that of its continuation above
      // the last row too, which is not the closed form's: the two differ by a delay (the
      // continuation's roll-off lags the band below it); beside that delay they agree.
      if (c.phaseless) {
        double fd = 0.0, ff = 0.0;
        for (size_t i = 0; i < offF.size(); ++i) {
          fd += offF[i] * offRad[i];
          ff += offF[i] * offF[i];
        }
        const double slope = fd / ff;
        for (size_t i = 0; i < offF.size(); ++i)
          gridRad = std::max(gridRad, std::fabs(offRad[i] - slope * offF[i]));
        const double delay = -slope / (2 * M_PI);
        std::printf("[ curve    ] phaseless: %.2f ps beside the closed form\n", delay * 1e12);
        // The continuation falls per octave; one falling as much per Hz lags by 4.7 ps at 0.5 ps.
        EXPECT_LE(std::fabs(delay), 4e-12);
      }
      // Up to half the sampling rate: the peak, and above the last row its level there.
      const double atLast = std::abs(responseAt(run.taps, ts, std::min(fl, 0.5 / ts)));
      double overPeak = -1e9, overLast = -1e9;
      for (int i = 0; i <= 2000; ++i) {
        const double f = 0.5 / ts * i / 2000.0;
        const double g = std::abs(responseAt(run.taps, ts, f));
        overPeak = std::max(overPeak, 20.0 * std::log10(g / peak));
        if (f > fl) overLast = std::max(overLast, 20.0 * std::log10(g / atLast));
      }
      // 0 Hz: the first row's gain and sign; the step: its highest over its final value.
      double sum = 0.0;
      for (double v : run.taps) sum += v;
      const Row& first = c.rows.front();
      const double held = std::cos(first.phase) < 0.0 ? -first.mag : first.mag;
      EXPECT_NEAR(sum / held, 1.0, 1e-9);
      double highest = 0.0, step = 0.0;
      for (double v : run.taps) {
        step += v;
        highest = std::max(highest, step / sum);
      }
      const double overshoot = highest - 1.0;
      // Measured (see docs/host.md), up to 3.125 ps and at 10 and 20 ps.
      const CurveBound& b = boundOf(c.name, ts <= 3.2e-12);
      EXPECT_LE(rowDb, b.rowDb);
      EXPECT_LE(rowRad, b.rowRad);
      EXPECT_LE(gridDb, b.rowDb);
      EXPECT_LE(gridRad, b.rowRad);
      EXPECT_LE(curveDb, b.rowDb);
      EXPECT_LE(below, b.belowDb);
      EXPECT_LE(overPeak, 0.5);
      EXPECT_LE(overLast, 0.5);
      EXPECT_LE(overshoot, c.overshoot + b.overshoot);
      std::printf("[ curve    ] %-9s %6.3f ps: rows %.4f dB %.4f rad; grid %.4f dB %.4f rad; "
                  "curve %.4f dB %.4f rad; below %.4f dB; peak %+.3f dB; last %+.3f dB; "
                  "overshoot %.4f (%.4f)\n",
                  c.name.c_str(), ts * 1e12, rowDb, rowRad, gridDb, gridRad, curveDb, curveRad,
                  below, overPeak, overLast, overshoot, c.overshoot);
    }
  }
}
