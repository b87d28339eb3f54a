#include "TFIRBlock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

namespace KRV {

namespace {

size_t nextPow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

size_t log2Of(size_t p) {
  size_t k = 0;
  while ((size_t(1) << k) < p) ++k;
  return k;
}

}  // namespace

TFIRBlock::TFIRBlock()
    : mMethod(AUTO), mSize(0), mRealTable(nullptr), mHalfTable(nullptr), mSpace(nullptr) {}

TFIRBlock::~TFIRBlock() {
  if (mRealTable) gsl_fft_real_wavetable_free(static_cast<gsl_fft_real_wavetable*>(mRealTable));
  if (mHalfTable)
    gsl_fft_halfcomplex_wavetable_free(static_cast<gsl_fft_halfcomplex_wavetable*>(mHalfTable));
  if (mSpace) gsl_fft_real_workspace_free(static_cast<gsl_fft_real_workspace*>(mSpace));
}

TFIRBlock::Method TFIRBlock::chosen(size_t taps, size_t n) const {
  if (mMethod != AUTO) return mMethod;
  if (taps < FFT_CROSSOVER) return DIRECT;
  // Short blocks after a long response: a whole transform for a few outputs costs more than
  // the direct sums.
  double fftCost = 0.0;
  chooseSize(taps, n, &fftCost);
  const double directCost = DIRECT_COST * static_cast<double>(taps) * static_cast<double>(n);
  return directCost <= fftCost ? DIRECT : FFT;
}

void TFIRBlock::filter(const std::vector<double>& h, const double* past, size_t m, double* x,
                       size_t n) {
  const size_t taps = h.size();
  if (taps == 0 || n == 0 || !x) return;

  // Zeros in front when the past is shorter than the response needs, so that every tap of
  // every output reads inside the work array.
  const size_t pad = m + 1 < taps ? taps - 1 - m : 0;
  mWork.resize(pad + m + n);
  std::fill(mWork.begin(), mWork.begin() + pad, 0.0);
  if (past) std::copy(past, past + m, mWork.begin() + pad);
  else std::fill(mWork.begin() + pad, mWork.begin() + pad + m, 0.0);
  std::copy(x, x + n, mWork.begin() + pad + m);
  const size_t base = pad + m + 1 - taps;  // first input of output 0

  if (mTaps != h) {
    mTaps = h;
    mReversed.assign(h.rbegin(), h.rend());
    mSize = 0;  // the spectrum is made again on demand
  }
  if (chosen(taps, n) == FFT) viaFFT(h, base, x, n);
  else direct(taps, base, x, n);
}

#if defined(__GNUC__)
namespace {
typedef double Pair __attribute__((vector_size(16)));
inline Pair loadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace
#endif

// Eight outputs at a time, each summed in tap order in its own lane: every output is the plain
// direct sum, only computed side by side.
void TFIRBlock::direct(size_t taps, size_t base, double* x, size_t n) {
  const double* hr = mReversed.data();
  const double* w = mWork.data() + base;
  size_t i = 0;
#if defined(__GNUC__)
  for (; i + 8 <= n; i += 8) {
    const double* p = w + i;
    Pair a0 = {0.0, 0.0}, a1 = {0.0, 0.0}, a2 = {0.0, 0.0}, a3 = {0.0, 0.0};
    for (size_t k = 0; k < taps; ++k) {
      const Pair c = {hr[k], hr[k]};
      a0 += c * loadPair(p + k);
      a1 += c * loadPair(p + k + 2);
      a2 += c * loadPair(p + k + 4);
      a3 += c * loadPair(p + k + 6);
    }
    std::memcpy(x + i, &a0, sizeof a0);
    std::memcpy(x + i + 2, &a1, sizeof a1);
    std::memcpy(x + i + 4, &a2, sizeof a2);
    std::memcpy(x + i + 6, &a3, sizeof a3);
  }
#endif
  for (; i < n; ++i) {
    const double* p = w + i;
    double a = 0.0;
    for (size_t k = 0; k < taps; ++k) a += hr[k] * p[k];
    x[i] = a;
  }
}

// FFT length for n outputs: the power of two that minimises the estimated work
// chunks * N log N, from twice the response length up, or one chunk when that is shorter.
size_t TFIRBlock::chooseSize(size_t taps, size_t n, double* costOut) {
  const size_t first = nextPow2(2 * taps);
  const size_t single = nextPow2(n + taps - 1);
  size_t best = 0;
  double bestCost = 0.0;
  for (size_t size = first; size <= 4 * first || size <= single; size <<= 1) {
    const size_t step = size - taps + 1;
    const double chunks = static_cast<double>((n + step - 1) / step);
    const double cost = chunks * static_cast<double>(size) * static_cast<double>(log2Of(size) + 1);
    if (best == 0 || cost < bestCost) {
      best = size;
      bestCost = cost;
    }
    if (size >= single) break;  // one chunk already: larger only costs more
  }
  if (costOut) *costOut = bestCost;
  return best;
}

void TFIRBlock::prepareFFT(const std::vector<double>& h, size_t size) {
  if (mSize == size) return;
  gsl_set_error_handler_off();  // a failed allocation must not abort the host
  if (mRealTable) gsl_fft_real_wavetable_free(static_cast<gsl_fft_real_wavetable*>(mRealTable));
  if (mHalfTable)
    gsl_fft_halfcomplex_wavetable_free(static_cast<gsl_fft_halfcomplex_wavetable*>(mHalfTable));
  if (mSpace) gsl_fft_real_workspace_free(static_cast<gsl_fft_real_workspace*>(mSpace));
  mRealTable = gsl_fft_real_wavetable_alloc(size);
  mHalfTable = gsl_fft_halfcomplex_wavetable_alloc(size);
  mSpace = gsl_fft_real_workspace_alloc(size);
  if (!mRealTable || !mHalfTable || !mSpace) {
    mSize = 0;
    throw std::bad_alloc();
  }
  mSpectrum.assign(size, 0.0);
  std::copy(h.begin(), h.end(), mSpectrum.begin());
  gsl_fft_real_transform(mSpectrum.data(), 1, size,
                         static_cast<gsl_fft_real_wavetable*>(mRealTable),
                         static_cast<gsl_fft_real_workspace*>(mSpace));
  mSegment.resize(size);
  mSize = size;
}

// Overlap-save: each chunk transforms N inputs, multiplies by the response's spectrum and
// keeps the N - L + 1 outputs that the circular wrap does not reach.
void TFIRBlock::viaFFT(const std::vector<double>& h, size_t base, double* x, size_t n) {
  const size_t taps = h.size();
  const size_t size = chooseSize(taps, n);
  prepareFFT(h, size);
  const size_t step = size - taps + 1;
  const double* w = mWork.data();
  const size_t have = mWork.size();
  double* seg = mSegment.data();
  const double* spectrum = mSpectrum.data();
  auto* realTable = static_cast<gsl_fft_real_wavetable*>(mRealTable);
  auto* halfTable = static_cast<gsl_fft_halfcomplex_wavetable*>(mHalfTable);
  auto* space = static_cast<gsl_fft_real_workspace*>(mSpace);

  for (size_t out = 0; out < n; out += step) {
    const size_t from = base + out;
    const size_t avail = from < have ? std::min(size, have - from) : 0;
    std::copy(w + from, w + from + avail, seg);
    std::fill(seg + avail, seg + size, 0.0);
    gsl_fft_real_transform(seg, 1, size, realTable, space);
    // Half-complex layout: r0, (r1, i1), (r2, i2), ..., and r(N/2) last for even N.
    seg[0] *= spectrum[0];
    size_t k = 1;
    for (; k + 1 < size; k += 2) {
      const double re = seg[k] * spectrum[k] - seg[k + 1] * spectrum[k + 1];
      const double im = seg[k] * spectrum[k + 1] + seg[k + 1] * spectrum[k];
      seg[k] = re;
      seg[k + 1] = im;
    }
    if (k < size) seg[k] *= spectrum[k];
    gsl_fft_halfcomplex_inverse(seg, 1, size, halfTable, space);
    const size_t count = std::min(step, n - out);
    std::copy(seg + taps - 1, seg + taps - 1 + count, x + out);
  }
}

}  // namespace KRV
