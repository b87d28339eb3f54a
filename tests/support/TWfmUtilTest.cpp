/*
 * Tests TWfmUtil, which reads a sampled waveform from parallel x and y arrays. It interpolates
 * values, finds level crossings (remembering the segment found as a cursor that later lookups
 * reuse), counts crossings and finds extremes over x windows turned into index bounds, and
 * integrates, averages and takes RMS. It also checks the static interpolation and suffix-parsing
 * helpers and copying the arrays on the heap or through a TMemMgr. Failures show up as marker
 * values such as DBL_MAX, -DBL_MAX or -1, or as a result left unchanged.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "TException.h"
#include "TMemMgr.h"
#include "TWfmUtil.h"

using namespace KRV;

namespace {

// A triangle: 0 -> 2 -> 0 -> 2 over x = 0..6 with a flat piece at level 1 from x = 4 to 5.
const double kX[] = {0, 1, 2, 3, 4, 5, 6};
// y is 1 at x = 3, 4 and 5, so segments 3 and 4 both lie on level 1; the flat-segment and crossing
// tests depend on this.
const double kY[] = {0, 2, 0, 1, 1, 1, 2};
const int kN = 7;

}  // namespace

TEST(TWfmUtil, ValueAtXInterpolatesAndRefusesOutsideTheData) {
  TWfmUtil w(kX, kY, kN);
  struct Case { double x, y; };
  // Inside a segment the value is linear: at x = 1.25, between (1, 2) and (2, 0), y = 2 - 0.25 * 2
  // = 1.5. Any x outside 0..6 gives DBL_MAX.
  const Case cases[] = {{0, 0},   {0.5, 1}, {1.25, 1.5}, {2, 0},       {2.5, 0.5},
                        {6, 2},   {5.5, 1.5}, {6.0001, DBL_MAX}, {-1e-9, DBL_MAX}, {3.75, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_DOUBLE_EQ(w.getValueAtX(c.x), c.y);
  }
  // The first argument is the level and the second the x: y(0.5) = 1 is above 0.5 and gives 1,
  // equals 1.0 and gives 0, and x = 7 beyond the data gives 2.
  EXPECT_EQ(w.getLogicVal(0.5, 0.5), 1);
  EXPECT_EQ(w.getLogicVal(1.0, 0.5), 0);  // not strictly above
  EXPECT_EQ(w.getLogicVal(0.5, 7.0), 2);
  EXPECT_NEAR(w.getYValDer(0.5), 2.0, 1e-3);
  EXPECT_DOUBLE_EQ(w.getLastXVal(), 6.0);
}

TEST(TWfmUtil, ValueAtXUsesTheCursorSegmentWithoutSearching) {
  TWfmUtil w(kX, kY, kN);
  double x = 0;
  // Searching from x = 1, segment 1 falls from 2 to 0 and meets 0.5 at 2 - 2t = 0.5, t = 0.75, so
  // x = 1.75 and the cursor is 1.
  ASSERT_EQ(w.getFirstXDir(0.5, x, 1.0), TWfmUtil::FALL);
  EXPECT_DOUBLE_EQ(x, 1.75);
  EXPECT_EQ(w.getCursor(), 1);
  EXPECT_DOUBLE_EQ(w.getValueAtX(1.5), 1.0);
  EXPECT_EQ(w.getCursor(), 1);  // answered on the cursor's segment
  EXPECT_DOUBLE_EQ(w.getValueAtX(3.5), 1.0);
  EXPECT_EQ(w.getCursor(), 3);  // searched from the end
  EXPECT_DOUBLE_EQ(w.getValueAtX(6.0), 2.0);
  // At the last sample the cursor becomes the last point's index, 6, not a segment's.
  EXPECT_EQ(w.getCursor(), 6);
}

TEST(TWfmUtil, CrossingSearchesReportPositionAndDirection) {
  struct Case {
    bool first;
    double level, x0;
    TWfmUtil::POLARITY dir;
    double x;
    int cursor;
  };
  // Backward from 0.5, level 1 is met exactly at 0.5 but not reported. Backward from 6.0 it is
  // found at 5.0, the start of segment 5. A failed search leaves x alone.
  const Case cases[] = {
      {true, 1.0, 0.0, TWfmUtil::RISE, 0.5, 0},  {true, 1.0, 0.6, TWfmUtil::FALL, 1.5, 1},
      {true, 0.5, 2.0, TWfmUtil::RISE, 2.5, 2},  {true, 1.5, 2.0, TWfmUtil::RISE, 5.5, 5},
      {true, 3.0, 0.0, TWfmUtil::NONE, 0, 0},    {true, 1.0, 5.5, TWfmUtil::NONE, 0, 0},
      {false, 1.0, 6.0, TWfmUtil::RISE, 5.0, 5}, {false, 0.5, 3.0, TWfmUtil::RISE, 2.5, 2},
      {false, 1.5, 2.0, TWfmUtil::FALL, 1.25, 1}, {false, 1.0, -1.0, TWfmUtil::NONE, 0, 0},
      {false, 1.0, 0.5, TWfmUtil::NONE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first ? "first" : "last") + " level " + std::to_string(c.level) +
                 " from " + std::to_string(c.x0));
    TWfmUtil w(kX, kY, kN);
    double x = -99;
    TWfmUtil::POLARITY dir = c.first ? w.getFirstXDir(c.level, x, c.x0) : w.getLastXDir(c.level, x, c.x0);
    EXPECT_EQ(dir, c.dir);
    if (c.dir != TWfmUtil::NONE) {
      EXPECT_DOUBLE_EQ(x, c.x);
      EXPECT_EQ(w.getCursor(), c.cursor);
    } else {
      EXPECT_EQ(x, -99);  // out value untouched
    }
  }
}

TEST(TWfmUtil, FlatSegmentOnTheLevelTakesTheDirectionExaminedBefore) {
  // Segment 3 (x 3..4) lies on level 1 after a rise; searching from x = 3 it is the answer.
  TWfmUtil w(kX, kY, kN);
  double x = 0;
  // x is still written with 3.0 even though the direction is NONE.
  EXPECT_EQ(w.getFirstXDir(1.0, x, 3.0), TWfmUtil::NONE);  // no segment examined before it
  EXPECT_DOUBLE_EQ(x, 3.0);
  EXPECT_EQ(w.getFirstXDir(1.0, x, 2.0), TWfmUtil::RISE);  // 0 -> 1 reaches the level at x = 3
  EXPECT_DOUBLE_EQ(x, 3.0);
}

TEST(TWfmUtil, NthCrossingInADirection) {
  const double x[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const double y[] = {-1, 1, -1, 1, -1, 1, -1, 1, -1};
  TWfmUtil w(x, y, 9);
  // The rising zero crossings are at 0.5, 2.5, 4.5 and 6.5, and the falling ones at 1.5, 3.5, 5.5
  // and 7.5. So the third crossing of either kind is 2.5, and a fifth rise does not exist.
  EXPECT_DOUBLE_EQ(w.getValueAtY(0, 1, TWfmUtil::RISE, 0), 0.5);
  EXPECT_DOUBLE_EQ(w.getValueAtY(0, 2, TWfmUtil::RISE, 0), 2.5);
  EXPECT_DOUBLE_EQ(w.getValueAtY(0, 2, TWfmUtil::FALL, 0), 3.5);
  EXPECT_DOUBLE_EQ(w.getValueAtY(0, 3, TWfmUtil::EITHER, 0), 2.5);
  EXPECT_DOUBLE_EQ(w.getValueAtY(0, 1, TWfmUtil::FALL, 4.2), 5.5);
  EXPECT_EQ(w.getValueAtY(0, 5, TWfmUtil::RISE, 0), DBL_MAX);
  EXPECT_EQ(w.getValueAtY(0, 1, TWfmUtil::RISE, 7.5), DBL_MAX);
  EXPECT_EQ(w.getNumXings(0, 0, 8), 8);
  // In the window 1..3 the crossings at 1.5 and 2.5 lie inside; the one at 3.5 is counted as the
  // third.
  EXPECT_EQ(w.getNumXings(0, 1, 3), 3);  // the window's upper index reaches one point on
}

TEST(TWfmUtil, ExtremesOnTiesAndEmptyWindows) {
  const double x[] = {0, 1, 2, 3, 4, 5};
  const double y[] = {1, -3, 2, -3, 3, -1};
  TWfmUtil w(x, y, 6);
  double v = 0, at = 0;
  // The magnitudes are 1, 3, 2, 3, 3, 1. Ties for the minimum go to the last sample, and ties for
  // the largest magnitude go to the first.
  ASSERT_TRUE(w.getMinYAndX(v, at, 0, 5));
  EXPECT_EQ(v, -3);
  EXPECT_EQ(at, 3);  // last of the equal minima
  ASSERT_TRUE(w.getMaxAbsYAndX(v, at, 0, 5));
  EXPECT_EQ(v, -3);
  EXPECT_EQ(at, 1);  // first of the equal largest magnitudes
  ASSERT_TRUE(w.getMaxYAndX(v, at, 0, 5));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(at, 4);
  ASSERT_TRUE(w.getMinAbsYAndX(v, at, 0, 5));
  EXPECT_EQ(v, -1);
  EXPECT_EQ(at, 5);  // last of the equal smallest magnitudes

  int lo = -1, hi = -1;
  EXPECT_TRUE(w.getXBoundsIdx(lo, hi, 1, 2));
  EXPECT_EQ(lo, 1);
  // hi is one past the index of x2: x2 = 2 is index 2, so hi is 3.
  EXPECT_EQ(hi, 3);
  // Both bounds at the last point: lo = hi, so every window measurement fails.
  v = at = 42;
  EXPECT_FALSE(w.getXBoundsIdx(lo, hi, 5, 9));
  EXPECT_FALSE(w.getMinYAndX(v, at, 5, 9));
  EXPECT_FALSE(w.getMaxYAndX(v, at, 5, 9));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(at, 42);
  EXPECT_EQ(w.getNumXings(0, 5, 9), 0);
  EXPECT_EQ(w.getIntegVal(5, 9, 0, true), -1.0);
  EXPECT_EQ(w.getYAverage(5, 9), DBL_MAX);
  EXPECT_EQ(w.getYValRMS(5, 9), -1.0);
  // Each measurement has its own failure marker: 0 crossings, -1 for the area and RMS, DBL_MAX for
  // the average, and -DBL_MAX for the integral search.
  EXPECT_EQ(w.getXIntegUtl(1.0, 5, 0), -DBL_MAX);
}

TEST(TWfmUtil, AreasAveragesAndRms) {
  // y = x on 0..4, sampled at every unit: the area above 0 up to x2 is x2^2/2.
  const double x[] = {0, 1, 2, 3, 4};
  const double ramp[] = {0, 1, 2, 3, 4};
  TWfmUtil w(x, ramp, 5);
  EXPECT_DOUBLE_EQ(w.getIntegVal(0, 2, 0, true), 2.0);
  EXPECT_DOUBLE_EQ(w.getIntegVal(0, 4, 0, true), 8.0);  // through the last point
  // An x2 beyond the data is clipped to the last point.
  EXPECT_DOUBLE_EQ(w.getIntegVal(0, DBL_MAX, 0, true), 8.0);
  EXPECT_DOUBLE_EQ(w.getIntegVal(0, 4, 0, false), 0.0);
  // Below the level 5 the area between signal and level is 20 - 8.
  EXPECT_DOUBLE_EQ(w.getIntegVal(0, 4, 5, false), 12.0);
  // The running area is 0.5 after the first segment and reaches 2.0 on the second, so the
  // segment's start x, 1, is returned rather than the exact x of 2.
  EXPECT_DOUBLE_EQ(w.getXIntegUtl(2.0, 0, 0), 1.0);  // reached on the segment starting at 1
  // The total area is only 8, so 100 is never reached.
  EXPECT_DOUBLE_EQ(w.getXIntegUtl(100.0, 0, 0), -DBL_MAX);

  const double zero[] = {0, 0, 0, 0, 0};
  TWfmUtil z(x, zero, 5);
  EXPECT_EQ(z.getYValRMS(0, 4), 0.0);
  const double two[] = {2, -2, 2, -2, 2};
  TWfmUtil t(x, two, 5);
  EXPECT_DOUBLE_EQ(t.getYValRMS(0, 4), 2.0);
  // Dividing the sample sum 10 by the span 4 gives 2.5, where the trapezoid area 8 over 4 would
  // give 2.
  EXPECT_DOUBLE_EQ(w.getYAverage(0, 4), 10.0 / 4.0);  // sum of y over the x span
}

TEST(TWfmUtil, InterpolationHelpers) {
  // The arguments are x, then (x1, y1) and (x2, y2).
  EXPECT_DOUBLE_EQ(TWfmUtil::interpolate1D(1.5, 1, 10, 2, 20), 15);
  // Bilinear interpolation is exact for 1 + 2x + 3y + 4xy.
  auto f = [](double x, double y) { return 1 + 2 * x + 3 * y + 4 * x * y; };
  double x1 = 0.5, x2 = 2, y1 = -1, y2 = 3, x = 1.2, y = 0.7;
  EXPECT_NEAR(TWfmUtil::interpolate2D(f(x1, y1), f(x1, y2), f(x2, y1), f(x2, y2), x1, x2, y1, y2, x, y),
              f(x, y), 1e-12);
  EXPECT_TRUE(TWfmUtil::isValidNum(0.0));
  // The failure markers ±DBL_MAX and NaN are not valid numbers.
  EXPECT_FALSE(TWfmUtil::isValidNum(DBL_MAX));
  EXPECT_FALSE(TWfmUtil::isValidNum(-DBL_MAX));
  EXPECT_FALSE(TWfmUtil::isValidNum(std::nan("")));
}

TEST(TWfmUtil, NumbersWithEngineeringSuffixes) {
  struct Case { const char* text; double value; };
  // "Meg" means 1e6, but lowercase "k" is not a multiplier ("1k" gives 1) while "K" is. Letters
  // after the suffix, such as "V", "s" and "Hz", are ignored, and surrounding whitespace is
  // trimmed.
  const Case cases[] = {{"2.5Meg", 2.5e6}, {"10mV", 1e-2}, {"5ns", 5e-9},  {"3GHz", 3e9},
                        {"1k", 1},         {"1.5u", 1.5e-6}, {" 2T \n", 2e12}, {"4K", 4e3},
                        {"7p", 7e-12},     {"-3", -3},       {"1e-3", 1e-3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(TWfmUtil::sGetValue(c.text), c.value, std::fabs(c.value) * 1e-12);
  }
  try {
    TWfmUtil::sGetValue("abc");
    ADD_FAILURE() << "no exception";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "abc");
  }
}

namespace {

// Counts allocations and returns nullptr once calls exceed limit. Blocks are freed only when the
// manager is destroyed, because release does nothing.
class CountingMgr : public TMemMgr {
public:
  void* allocate(std::size_t bytes) override {
    ++calls;
    if (calls > limit) return nullptr;
    blocks.push_back(std::malloc(bytes));
    return blocks.back();
  }
  void release(void*) override {}
  void clear() override {}
  std::size_t usedBytes() const override { return 0; }
  std::size_t freeBytes() const override { return 0; }
  ~CountingMgr() override {
    for (void* b : blocks) std::free(b);
  }
  int calls = 0;
  int limit = 1000;
  std::vector<void*> blocks;
};

}  // namespace

TEST(TWfmUtil, CopiesAreIndependentOfTheCallersArrays) {
  double x[] = {0, 1, 2};
  double y[] = {0, 10, 20};
  // With the fourth argument true, the arrays are copied and later changes to x and y do not reach
  // this object.
  TWfmUtil heap(x, y, 3, true);
  CountingMgr mgr;
  {
    TWfmUtil managed(x, y, 3, true, &mgr);
    // One allocation for x and one for y.
    EXPECT_EQ(mgr.calls, 2);
    y[1] = -5;
    EXPECT_DOUBLE_EQ(managed.getValueAtX(0.5), 5);
  }
  EXPECT_DOUBLE_EQ(heap.getValueAtX(0.5), 5);
  TWfmUtil shared(x, y, 3);
  // Without copying, the object reads the caller's arrays and sees y[1] = -5: halfway from 0 gives
  // -2.5.
  EXPECT_DOUBLE_EQ(shared.getValueAtX(0.5), -2.5);

  CountingMgr empty;
  empty.limit = 1;
  try {
    TWfmUtil failing(x, y, 3, true, &empty);
    ADD_FAILURE() << "no exception";
  } catch (TException* e) {
    EXPECT_STREQ(e->what(), "TMemMgr::new: Out of memory.");
    delete e;
  }
}
