// A DFE chain run as a host runs it, for the DFE and clock-recovery tests.
#ifndef KRV_DFE_HOST_RUN_H
#define KRV_DFE_HOST_RUN_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TDFE.h"
#include "StageTestSupport.h"

// Values the stage must never write: the host's array ends where they start.
const double kGuard = 7.0;
const size_t kGuards = 8;

// The clock-time entries a host allots a block of n samples: one for every bit it spans,
// rounded up, and 8 more, the -1 among them (as a public Python host does).
inline size_t hostClockRoom(size_t n, double dt, double bit) {
  return static_cast<size_t>(std::ceil(static_cast<double>(n) * dt / bit - 1e-9)) + 8;
}

// The clock list of one block from an array of `room` entries (as a host sizes it) with guard
// values after it: the entries before the -1.
inline std::vector<double> clockList(const std::vector<double>& clk, size_t room) {
  std::vector<double> list;
  size_t end = 0;
  while (end < room && clk[end] != -1.0) ++end;
  EXPECT_LT(end, room) << "no -1 in the host's array";
  for (size_t i = room; i < clk.size(); ++i) EXPECT_EQ(clk[i], kGuard) << "written past the end";
  list.assign(clk.begin(), clk.begin() + static_cast<std::ptrdiff_t>(std::min(end, room)));
  return list;
}

// What a host gets from one parameter string through the entry points: AMI_Init's return and
// the W, E and F lines of its msg; then, for a model, the wave cut into blocks of the given
// length, each with a clock array sized as hosts do and guarded after it, every block's return,
// what the logger said during them, the clock times joined, and what the DFE decided: its bits
// and the absolute samples of its decisions.
struct DfeHostRun {
  long rc = 0;
  std::vector<std::string> lines;
  std::vector<double> out;
  std::vector<double> clocks;
  std::vector<int> bits;
  std::vector<long long> decided;
  std::vector<double> ui;  // the unit interval after each decision (s)
  std::vector<double> taps;
  bool adapt = false;
  int mode = -1;
  int modType = -1;
  bool blocksOk = true;
  std::vector<long> blockRc;
  std::string log;
  size_t failedBlocks() const {
    return static_cast<size_t>(
        std::count_if(blockRc.begin(), blockRc.end(), [](long v) { return v != 1; }));
  }
};

inline KRV::TDFE* dfeOf(void* handle) {
  KRV::TAMIModel* model = dynamic_cast<KRV::TAMIModel*>(KRV::openObject(handle));
  if (!model) return nullptr;
  for (KRV::TSubStage* s : model->getStages())
    if (KRV::TDFE* d = dynamic_cast<KRV::TDFE*>(s)) return d;
  return nullptr;
}

inline DfeHostRun runDfeHost(const std::string& params, const std::vector<double>& wave, double dt,
                             double bit, size_t block) {
  DfeHostRun r;
  std::vector<double> column(256, 0.0);
  column[8] = 1.0 / dt;
  ::testing::internal::CaptureStdout();
  const InitCall init = initModel(params, column, dt, bit);
  ::testing::internal::GetCapturedStdout();
  r.rc = init.rc;
  std::istringstream in(init.msg);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && (line[0] == 'W' || line[0] == 'E' || line[0] == 'F'))
      r.lines.push_back(line);
  if (init.rc != 1) {
    EXPECT_EQ(init.handle, nullptr);
    return r;
  }
  KRV::TDFE* dfe = dfeOf(init.handle);
  EXPECT_NE(dfe, nullptr);
  if (!dfe) return r;
  r.taps.assign(dfe->getTaps().begin(), dfe->getTaps().end());
  r.adapt = dfe->getAdaptTaps();
  r.mode = dfe->getMode();
  r.modType = dfe->getModType();
  r.out = wave;
  LogCapture log;
  for (size_t start = 0; start < wave.size(); start += block) {
    const size_t n = std::min(block, wave.size() - start);
    const size_t room = hostClockRoom(n, dt, bit);
    std::vector<double> clk(room + kGuards, kGuard);
    r.blockRc.push_back(
        AMI_GetWave(r.out.data() + start, static_cast<long>(n), clk.data(), nullptr, init.handle));
    if (r.blockRc.back() != 1) r.blocksOk = false;
    const std::vector<double> list = clockList(clk, room);
    r.clocks.insert(r.clocks.end(), list.begin(), list.end());
    r.bits.insert(r.bits.end(), dfe->getBits().begin(), dfe->getBits().end());
    const std::vector<int>& ticks = dfe->getTickHist();
    const std::vector<double>& ui = dfe->getUIHist();
    for (size_t k = 0; k < ticks.size(); ++k) {
      if (!ticks[k]) continue;
      r.decided.push_back(static_cast<long long>(start + k));
      r.ui.push_back(k < ui.size() ? ui[k] : 0.0);
    }
  }
  r.log = log.text.str();
  EXPECT_EQ(AMI_Close(init.handle), 1);
  return r;
}

#endif
