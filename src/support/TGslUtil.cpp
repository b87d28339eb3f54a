/*
 * Keeps GSL's error handler off while any Quiet scope lives, counting the scopes of all threads in
 * one mutex-guarded state. interpLinear builds on this. It checks the points before GSL sees them
 * and opens a Quiet so GSL reports through return codes. GSL's workspace and accelerator are held
 * by unique_ptr deleters, so every early return frees them.
 */
#include "TGslUtil.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_interp.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace KRV {

namespace {

// The scopes open in the process and the handler the first of them replaced.
struct QuietState {
  std::mutex lock;
  long open = 0;
  gsl_error_handler_t* saved = nullptr;
};

QuietState& quietState() {
  static QuietState state;
  return state;
}

struct InterpFree {
  void operator()(gsl_interp* p) const { gsl_interp_free(p); }
};
struct AccelFree {
  void operator()(gsl_interp_accel* p) const { gsl_interp_accel_free(p); }
};

}  // namespace

TGslUtil::Quiet::Quiet() {
  QuietState& state = quietState();
  std::lock_guard<std::mutex> hold(state.lock);
  // Only the first scope turns the handler off and keeps the one it replaced.
  if (state.open++ == 0) state.saved = gsl_set_error_handler_off();
}

TGslUtil::Quiet::~Quiet() {
  QuietState& state = quietState();
  std::lock_guard<std::mutex> hold(state.lock);
  // Only the last scope to end restores the saved handler.
  if (--state.open == 0) gsl_set_error_handler(state.saved);
}

bool TGslUtil::strictlyIncreasing(const double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
    if (i > 0 && !(x[i] > x[i - 1])) return false;
  }
  return true;
}

TGslUtil::InterpStatus TGslUtil::interpLinear(const double* x, const double* y, std::size_t n,
                                              const double* xq, double* yq, std::size_t m,
                                              bool clamp) {
  if (n < 2) return INTERP_TOO_FEW;
  if (!strictlyIncreasing(x, n)) return INTERP_NOT_INCREASING;
  Quiet quiet;
  std::unique_ptr<gsl_interp, InterpFree> interp(gsl_interp_alloc(gsl_interp_linear, n));
  std::unique_ptr<gsl_interp_accel, AccelFree> accel(gsl_interp_accel_alloc());
  if (!interp || !accel) return INTERP_NO_MEMORY;
  if (gsl_interp_init(interp.get(), x, y, n) != GSL_SUCCESS) return INTERP_NO_SETUP;
  const double low = x[0], high = x[n - 1];
  for (std::size_t i = 0; i < m; ++i) {
    double q = xq[i];
    // NaN is checked first: every comparison with it is false, so clamping would let it through.
    if (std::isnan(q)) return INTERP_OUT_OF_RANGE;
    if (clamp) {
      if (q < low) q = low;
      if (q > high) q = high;
    } else if (!(q >= low && q <= high)) {
      return INTERP_OUT_OF_RANGE;
    }
    // q is a copy, so yq may be xq: writing yq[i] cannot change a query still to be read.
    if (gsl_interp_eval_e(interp.get(), x, y, q, accel.get(), &yq[i]) != GSL_SUCCESS)
      return INTERP_FAILED;
  }
  return INTERP_OK;
}

}  // namespace KRV
