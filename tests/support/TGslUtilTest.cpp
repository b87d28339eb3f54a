/*
 * Checks TGslUtil's linear interpolation and its Quiet scope. Hand-worked values, clamping and
 * out-of-range status come first, then in-place evaluation and knots that must be refused. The
 * last test checks that Quiet scopes, nested or opened from many threads at once, keep gsl_error
 * from reaching the handler installed before them, and that this handler is back once every scope
 * has closed.
 */
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "TGslUtil.h"

using namespace KRV;

namespace {

// Counts calls that reach the host handler; atomic so a call from any worker thread would be
// counted without a data race.
std::atomic<int> gHostCalls(0);
void hostHandler(const char*, const char*, int, int) { ++gHostCalls; }

}  // namespace

// Values of the broken line through (0, 0), (1, 2), (3, -2), worked by hand.
TEST(TGslUtil, LinearInterpolationByHand) {
  // Between knots the value is y0 + (q - x0) / (x1 - x0) * (y1 - y0); for 2.5 that is 2 + 1.5 / 2
  // * (-4) = -1.
  const double x[] = {0.0, 1.0, 3.0};
  const double y[] = {0.0, 2.0, -2.0};
  struct Case {
    double query;
    bool clamp;
    TGslUtil::InterpStatus status;
    double value;
  } cases[] = {
      {0.0, false, TGslUtil::INTERP_OK, 0.0},   {0.5, false, TGslUtil::INTERP_OK, 1.0},
      {1.0, false, TGslUtil::INTERP_OK, 2.0},   {2.0, false, TGslUtil::INTERP_OK, 0.0},
      {2.5, false, TGslUtil::INTERP_OK, -1.0},  {3.0, false, TGslUtil::INTERP_OK, -2.0},
      {-1.0, true, TGslUtil::INTERP_OK, 0.0},   {7.0, true, TGslUtil::INTERP_OK, -2.0},
      {-1e-9, false, TGslUtil::INTERP_OUT_OF_RANGE, 0.0},
      {3.5, false, TGslUtil::INTERP_OUT_OF_RANGE, 0.0},
      {NAN, false, TGslUtil::INTERP_OUT_OF_RANGE, 0.0},
      {NAN, true, TGslUtil::INTERP_OUT_OF_RANGE, 0.0},
  };
  for (const Case& c : cases) {
    // Sentinel value; out is compared only when the status is INTERP_OK, so nothing is expected of
    // it on a refused query.
    double out = 99.0;
    EXPECT_EQ(TGslUtil::interpLinear(x, y, 3, &c.query, &out, 1, c.clamp), c.status)
        << c.query << (c.clamp ? " clamped" : "");
    if (c.status == TGslUtil::INTERP_OK) {
      EXPECT_DOUBLE_EQ(out, c.value) << c.query;
    }
  }
}

TEST(TGslUtil, InterpolationInPlaceAndRefusedPoints) {
  const double x[] = {0.0, 1.0, 3.0};
  const double y[] = {0.0, 2.0, -2.0};
  std::vector<double> q = {-5.0, 0.25, 1.5, 9.0};
  // Query and output share one buffer and clamping is on: -5 gives y at 0, 0.25 gives 0.5, 1.5
  // gives 2 + 0.25 * (-4) = 1, and 9 gives y at 3.
  ASSERT_EQ(TGslUtil::interpLinear(x, y, 3, q.data(), q.data(), q.size(), true),
            TGslUtil::INTERP_OK);
  EXPECT_EQ(q, (std::vector<double>{0.0, 0.5, 1.0, -2.0}));

  double out = 0.0, at = 0.5;
  // One knot is too few to interpolate.
  EXPECT_EQ(TGslUtil::interpLinear(x, y, 1, &at, &out, 1, true), TGslUtil::INTERP_TOO_FEW);
  const double flat[] = {0.0, 1.0, 1.0};
  // A repeated knot (1, 1) is refused, as is an infinite last knot below.
  EXPECT_EQ(TGslUtil::interpLinear(flat, y, 3, &at, &out, 1, true),
            TGslUtil::INTERP_NOT_INCREASING);
  const double open[] = {0.0, 1.0, INFINITY};
  EXPECT_EQ(TGslUtil::interpLinear(open, y, 3, &at, &out, 1, true),
            TGslUtil::INTERP_NOT_INCREASING);
  EXPECT_TRUE(TGslUtil::strictlyIncreasing(x, 3));
  EXPECT_FALSE(TGslUtil::strictlyIncreasing(flat, 3));
  // An empty array counts as increasing.
  EXPECT_TRUE(TGslUtil::strictlyIncreasing(x, 0));
}

// Scopes in parallel threads overlap in every order: while any is open a GSL error reaches no
// handler, and when the last closes the host's handler is back.
TEST(TGslUtil, QuietScopesOfParallelThreadsKeepTheHostHandler) {
  // The previous handler is kept so it can be restored at the end.
  gsl_error_handler_t* before = gsl_set_error_handler(&hostHandler);
  gHostCalls = 0;
  {
    TGslUtil::Quiet outer;
    { TGslUtil::Quiet inner; }
    // Raised after the inner scope has closed while the outer is still open, so closing a nested
    // scope must not bring back the host handler.
    gsl_error("nested", __FILE__, __LINE__, GSL_EINVAL);
  }
  EXPECT_EQ(gHostCalls, 0);

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        // Eight threads open and close 20000 scopes each, so scopes overlap and close in every
        // order.
        TGslUtil::Quiet quiet;
        gsl_error("inside a scope", __FILE__, __LINE__, GSL_EINVAL);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(gHostCalls, 0);
  // With no scope open, exactly one error reaches the host handler.
  gsl_error("after the scopes", __FILE__, __LINE__, GSL_EINVAL);
  EXPECT_EQ(gHostCalls, 1);
  // The returned handler proves the one in place after all scopes was the host's.
  EXPECT_EQ(gsl_set_error_handler(before), &hostHandler);
}
