#include "TFIRTransform.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(KRV_FIR_FFTW)
#include <fftw3.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "TDynLib.h"
#elif defined(KRV_FIR_GSL)
#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

#include "TGslUtil.h"
#else
#include "TFIRRealFFT.h"
#endif

namespace KRV {

#if defined(KRV_FIR_FFTW)

namespace {

// One pair of plans per frame length for the whole process, made on first use with
// FFTW_ESTIMATE (chosen by operation counts, never by timing) on aligned arrays, so that every
// instance, in every run, executes the same code on its own equally aligned arrays; and
// without FFTW's SIMD codelets, which it picks by the processor it runs on (their sums round
// differently), so that every machine executes the same code too.
//
// FFTW's planner may not run in two threads at once while its execution may. Plans are made
// and destroyed under this cache's lock; and since a process holds one libfftw3 however many
// copies of this library it loads (a host may load two, a proxy may load another), FFTW's own
// planner lock is switched on as well (libfftw3_threads), which every copy and any other user
// of FFTW in the process goes through.
class PlanCache {
public:
  struct Plans {
    fftw_plan forward;
    fftw_plan inverse;
  };

  // FFTW keeps its planner's tables for the process; were it unloaded with this library, they
  // would be lost unfreed at every unload, so it stays.
  PlanCache() {
    TDynLib::keepResident(reinterpret_cast<const void*>(&fftw_execute));
#if defined(KRV_FIR_FFTW_THREADS)
    // The lock stays installed in libfftw3 for the process: so must the code behind it.
    TDynLib::keepResident(reinterpret_cast<const void*>(&fftw_make_planner_thread_safe));
    fftw_make_planner_thread_safe();
#endif
  }

  ~PlanCache() {
    std::lock_guard<std::mutex> hold(mLock);
    for (auto& p : mPlans) {
      fftw_destroy_plan(p.second.forward);
      fftw_destroy_plan(p.second.inverse);
    }
    mPlans.clear();
  }

  Plans get(size_t frame) {
    std::lock_guard<std::mutex> hold(mLock);
    auto it = mPlans.find(frame);
    if (it != mPlans.end()) return it->second;
    TFIRTransform::Buffer in(2 * frame), freq(2 * TFIRTransform::bins(frame)), out(2 * frame);
    const int n = static_cast<int>(2 * frame);
    fftw_complex* bins = reinterpret_cast<fftw_complex*>(freq.data());
    Plans p;
    p.forward = fftw_plan_dft_r2c_1d(n, in.data(), bins, FFTW_ESTIMATE | FFTW_NO_SIMD);
    p.inverse = fftw_plan_dft_c2r_1d(n, bins, out.data(), FFTW_ESTIMATE | FFTW_NO_SIMD);
    if (!p.forward || !p.inverse) {
      if (p.forward) fftw_destroy_plan(p.forward);
      if (p.inverse) fftw_destroy_plan(p.inverse);
      throw std::runtime_error("FFTW made no plan for the real transforms of " +
                               std::to_string(n) + " points");
    }
    mPlans[frame] = p;
    return p;
  }

private:
  std::mutex mLock;
  std::map<size_t, Plans> mPlans;
};

PlanCache& planCache() {
  static PlanCache cache;
  return cache;
}

}  // namespace

struct TFIRTransform::Impl {
  explicit Impl(size_t frame)
      : plans(planCache().get(frame)), in(2 * frame), bins(2 * TFIRTransform::bins(frame)) {}
  PlanCache::Plans plans;
  Buffer in;    // the second half stays zero
  Buffer bins;  // FFTW's complex bins, real and imaginary part side by side
  fftw_complex* complexBins() { return reinterpret_cast<fftw_complex*>(bins.data()); }
};

const char* TFIRTransform::library() { return "FFTW"; }

TFIRTransform::TFIRTransform(size_t frame) : mFrame(frame), mImpl(new Impl(frame)) {}

TFIRTransform::~TFIRTransform() { delete mImpl; }

namespace {

void splitBins(const double* pairs, size_t frame, double* freq) {
  const size_t b = TFIRTransform::bins(frame);
  for (size_t k = 0; k <= frame; ++k) {
    freq[k] = pairs[2 * k];
    freq[b + k] = pairs[2 * k + 1];
  }
}

}  // namespace

void TFIRTransform::forward(const double* in, size_t count, double* freq) {
  double* b = mImpl->in.data();
  count = std::min(count, mFrame);
  std::memcpy(b, in, count * sizeof(double));
  std::fill(b + count, b + mFrame, 0.0);
  fftw_execute_dft_r2c(mImpl->plans.forward, b, mImpl->complexBins());
  splitBins(mImpl->bins.data(), mFrame, freq);
}

void TFIRTransform::forwardPadded(const double* in, double* freq) {
  // Out of place, FFTW leaves the input of a real forward transform as it was.
  fftw_execute_dft_r2c(mImpl->plans.forward, const_cast<double*>(in), mImpl->complexBins());
  splitBins(mImpl->bins.data(), mFrame, freq);
}

void TFIRTransform::inverse(double* freq, double* out) {
  double* pairs = mImpl->bins.data();
  const size_t b = bins(mFrame);
  for (size_t k = 0; k <= mFrame; ++k) {
    pairs[2 * k] = freq[k];
    pairs[2 * k + 1] = freq[b + k];
  }
  fftw_execute_dft_c2r(mImpl->plans.inverse, mImpl->complexBins(), out);
}

int TFIRTransform::useKernels(int) { return 0; }

int TFIRTransform::kernelsInUse() { return 0; }

#elif defined(KRV_FIR_GSL)

struct TFIRTransform::Impl {
  explicit Impl(size_t frame)
      : size(2 * frame), real(nullptr), half(nullptr), space(nullptr), buf(2 * frame) {
    TGslUtil::Quiet quiet;  // a failed allocation must not abort the host
    real = gsl_fft_real_wavetable_alloc(size);
    half = gsl_fft_halfcomplex_wavetable_alloc(size);
    space = gsl_fft_real_workspace_alloc(size);
    if (!real || !half || !space) {
      release();
      throw std::bad_alloc();
    }
  }
  ~Impl() { release(); }
  void release() {
    if (real) gsl_fft_real_wavetable_free(real);
    if (half) gsl_fft_halfcomplex_wavetable_free(half);
    if (space) gsl_fft_real_workspace_free(space);
    real = nullptr;
    half = nullptr;
    space = nullptr;
  }
  size_t size;
  gsl_fft_real_wavetable* real;
  gsl_fft_halfcomplex_wavetable* half;
  gsl_fft_real_workspace* space;
  Buffer buf;
};

const char* TFIRTransform::library() { return "GSL"; }

TFIRTransform::TFIRTransform(size_t frame) : mFrame(frame), mImpl(new Impl(frame)) {}

TFIRTransform::~TFIRTransform() { delete mImpl; }

void TFIRTransform::forward(const double* in, size_t count, double* freq) {
  double* b = mImpl->buf.data();
  const size_t n = mImpl->size;
  count = std::min(count, mFrame);
  std::copy(in, in + count, b);
  std::fill(b + count, b + n, 0.0);
  gsl_fft_real_transform(b, 1, n, mImpl->real, mImpl->space);
  // Half-complex layout: r0, (r1, i1), ..., (r(F-1), i(F-1)), rF.
  const size_t im = bins(mFrame);
  freq[0] = b[0];
  freq[im] = 0.0;
  for (size_t k = 1; k < mFrame; ++k) {
    freq[k] = b[2 * k - 1];
    freq[im + k] = b[2 * k];
  }
  freq[mFrame] = b[n - 1];
  freq[im + mFrame] = 0.0;
}

void TFIRTransform::forwardPadded(const double* in, double* freq) { forward(in, mFrame, freq); }

void TFIRTransform::inverse(double* freq, double* out) {
  double* b = mImpl->buf.data();
  const size_t n = mImpl->size;
  const size_t im = bins(mFrame);
  b[0] = freq[0];
  for (size_t k = 1; k < mFrame; ++k) {
    b[2 * k - 1] = freq[k];
    b[2 * k] = freq[im + k];
  }
  b[n - 1] = freq[mFrame];
  gsl_fft_halfcomplex_transform(b, 1, n, mImpl->half, mImpl->space);  // unscaled: see scale()
  std::copy(b, b + n, out);
}

int TFIRTransform::useKernels(int) { return 0; }

int TFIRTransform::kernelsInUse() { return 0; }

#endif

#if !defined(KRV_FIR_FFTW) && !defined(KRV_FIR_GSL)

struct TFIRTransform::Impl {
  explicit Impl(size_t frame) : fft(frame), in(frame) {}
  TFIRRealFFT fft;
  Buffer in;  // forward's inputs, zero after the given ones
};

const char* TFIRTransform::library() { return "KorvelAMI"; }

TFIRTransform::TFIRTransform(size_t frame) : mFrame(frame), mImpl(new Impl(frame)) {}

TFIRTransform::~TFIRTransform() { delete mImpl; }

void TFIRTransform::forward(const double* in, size_t count, double* freq) {
  count = std::min(count, mFrame);
  if (count == mFrame) {
    mImpl->fft.forward(in, freq);
    return;
  }
  double* b = mImpl->in.data();
  std::copy(in, in + count, b);
  std::fill(b + count, b + mFrame, 0.0);
  mImpl->fft.forward(b, freq);
}

void TFIRTransform::forwardPadded(const double* in, double* freq) { mImpl->fft.forward(in, freq); }

void TFIRTransform::inverse(double* freq, double* out) { mImpl->fft.inverse(freq, out); }

int TFIRTransform::useKernels(int wanted) { return TFIRRealFFT::useKernels(wanted); }

int TFIRTransform::kernelsInUse() { return TFIRRealFFT::kernelsInUse(); }

#endif

}  // namespace KRV
