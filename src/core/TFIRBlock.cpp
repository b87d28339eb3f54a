#include "TFIRBlock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>

namespace KRV {

namespace {

const size_t kLanes = 8;      // outputs summed side by side
const size_t kPad = 8;        // zeros before the current frame: the lanes read up to 7 back
const size_t kMinFrame = 8;
const size_t kMaxFrame = 2048;

size_t nextPow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The two kernels below hold all the arithmetic of the outputs. Each has a plain form and, on
// x86-64 with AVX, a wider one chosen once at start-up; both do the same multiplications and
// additions in the same order (no fused multiply-add), so the result does not depend on the
// choice either.
#if defined(__GNUC__)
#define KRV_FIR_VECTORS 1
typedef double Pair __attribute__((vector_size(16)));
inline Pair loadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
#if defined(__x86_64__) && !defined(_WIN32)
// (Not on Windows: GCC does not align the stack for 32-byte spills there.)
#define KRV_FIR_AVX 1
typedef double Quad __attribute__((vector_size(32)));
__attribute__((target("avx"))) inline Quad loadQuad(const double* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((target("avx"))) inline void storeQuad(double* p, Quad v) {
  std::memcpy(p, &v, sizeof v);
}
#endif
#endif

// out[l] = sum over m < count of c[m] * w[m + l] for the eight lanes l, each summed in m order
// in its own lane: every output is the plain sum in a fixed order, only computed side by side.
// All outputs of the engine go through here, so that where a block starts or ends never changes
// how an output is summed.
void eightSumsPlain(const double* c, size_t count, const double* w, double* out) {
#if defined(KRV_FIR_VECTORS)
  Pair a0 = {0.0, 0.0}, a1 = {0.0, 0.0}, a2 = {0.0, 0.0}, a3 = {0.0, 0.0};
  for (size_t m = 0; m < count; ++m) {
    const Pair k = {c[m], c[m]};
    const double* p = w + m;
    a0 += k * loadPair(p);
    a1 += k * loadPair(p + 2);
    a2 += k * loadPair(p + 4);
    a3 += k * loadPair(p + 6);
  }
  storePair(out, a0);
  storePair(out + 2, a1);
  storePair(out + 4, a2);
  storePair(out + 6, a3);
#else
  for (size_t l = 0; l < kLanes; ++l) {
    double a = 0.0;
    for (size_t m = 0; m < count; ++m) a += c[m] * w[m + l];
    out[l] = a;
  }
#endif
}

// acc = sum over the term pairs (z, g) of z * g, bin by bin, the terms in list order; each
// spectrum is bins re values then bins im values, bins a multiple of 4.
void spectralSumPlain(const double* const* t, size_t count, size_t bins, double* acc) {
  // Term by term through the whole spectrum: each pass streams two spectra in order.
  std::fill(acc, acc + 2 * bins, 0.0);
  for (size_t q = 0; q < count; ++q) {
    const double* z = t[2 * q];
    const double* g = t[2 * q + 1];
#if defined(KRV_FIR_VECTORS)
    for (size_t k = 0; k < bins; k += 2) {
      const Pair zr = loadPair(z + k), zi = loadPair(z + bins + k);
      const Pair gr = loadPair(g + k), gi = loadPair(g + bins + k);
      storePair(acc + k, loadPair(acc + k) + (zr * gr - zi * gi));
      storePair(acc + bins + k, loadPair(acc + bins + k) + (zr * gi + zi * gr));
    }
#else
    for (size_t k = 0; k < bins; ++k) {
      acc[k] += z[k] * g[k] - z[bins + k] * g[bins + k];
      acc[bins + k] += z[k] * g[bins + k] + z[bins + k] * g[k];
    }
#endif
  }
}

#if defined(KRV_FIR_AVX)
__attribute__((target("avx"))) void eightSumsAvx(const double* c, size_t count, const double* w,
                                                 double* out) {
  Quad a0 = {0.0, 0.0, 0.0, 0.0}, a1 = {0.0, 0.0, 0.0, 0.0};
  for (size_t m = 0; m < count; ++m) {
    const Quad k = {c[m], c[m], c[m], c[m]};
    a0 += k * loadQuad(w + m);
    a1 += k * loadQuad(w + m + 4);
  }
  storeQuad(out, a0);
  storeQuad(out + 4, a1);
}

__attribute__((target("avx"))) void spectralSumAvx(const double* const* t, size_t count,
                                                   size_t bins, double* acc) {
  // Through the whole spectrum two terms at a time, each pass streaming their spectra in order;
  // the sum stays term by term in list order.
  for (size_t k = 0; k < 2 * bins; ++k) acc[k] = 0.0;
  size_t q = 0;
  for (; q + 2 <= count; q += 2) {
    const double* z = t[2 * q];
    const double* g = t[2 * q + 1];
    const double* z2 = t[2 * q + 2];
    const double* g2 = t[2 * q + 3];
    for (size_t k = 0; k < bins; k += 4) {
      const Quad zr = loadQuad(z + k), zi = loadQuad(z + bins + k);
      const Quad gr = loadQuad(g + k), gi = loadQuad(g + bins + k);
      const Quad zr2 = loadQuad(z2 + k), zi2 = loadQuad(z2 + bins + k);
      const Quad gr2 = loadQuad(g2 + k), gi2 = loadQuad(g2 + bins + k);
      storeQuad(acc + k, (loadQuad(acc + k) + (zr * gr - zi * gi)) + (zr2 * gr2 - zi2 * gi2));
      storeQuad(acc + bins + k,
                (loadQuad(acc + bins + k) + (zr * gi + zi * gr)) + (zr2 * gi2 + zi2 * gr2));
    }
  }
  for (; q < count; ++q) {
    const double* z = t[2 * q];
    const double* g = t[2 * q + 1];
    for (size_t k = 0; k < bins; k += 4) {
      const Quad zr = loadQuad(z + k), zi = loadQuad(z + bins + k);
      const Quad gr = loadQuad(g + k), gi = loadQuad(g + bins + k);
      storeQuad(acc + k, loadQuad(acc + k) + (zr * gr - zi * gi));
      storeQuad(acc + bins + k, loadQuad(acc + bins + k) + (zr * gi + zi * gr));
    }
  }
}
#endif

typedef void (*EightSums)(const double*, size_t, const double*, double*);
typedef void (*SpectralSum)(const double* const*, size_t, size_t, double*);

#if defined(KRV_FIR_AVX)
// Static initialisers run before the run-time's own processor check: ask for it first.
bool hasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
const bool kAvx = hasAvx();
EightSums eightSums = kAvx ? eightSumsAvx : eightSumsPlain;
SpectralSum spectralSum = kAvx ? spectralSumAvx : spectralSumPlain;
#else
EightSums eightSums = eightSumsPlain;
SpectralSum spectralSum = spectralSumPlain;
#endif

}  // namespace

// The real transform of 2F points behind the engine: F inputs, zero-padded, to bins 0 .. F, and
// bins 0 .. F back to the first F outputs (times 2F). GSL's mixed-radix real transform, its
// wavetables made once per frame length.
class TFIRBlock::Transform {
public:
  explicit Transform(size_t frame)
      : mFrame(frame), mSize(2 * frame), mReal(nullptr), mHalf(nullptr), mSpace(nullptr),
        mBuf(2 * frame) {
    gsl_set_error_handler_off();  // a failed allocation must not abort the host
    mReal = gsl_fft_real_wavetable_alloc(mSize);
    mHalf = gsl_fft_halfcomplex_wavetable_alloc(mSize);
    mSpace = gsl_fft_real_workspace_alloc(mSize);
    if (!mReal || !mHalf || !mSpace) {
      release();
      throw std::bad_alloc();
    }
  }
  ~Transform() { release(); }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  size_t frame() const { return mFrame; }
  // The inverse leaves out the factor 1 / 2F; the partition spectra carry it (a power of two,
  // so it changes no rounding).
  double scale() const { return 1.0 / static_cast<double>(mSize); }

  void forward(const double* in, size_t count, double* re, double* im) {
    double* b = mBuf.data();
    std::copy(in, in + count, b);
    std::fill(b + count, b + mSize, 0.0);
    gsl_fft_real_transform(b, 1, mSize, mReal, mSpace);
    // Half-complex layout: r0, (r1, i1), ..., (r(F-1), i(F-1)), rF.
    re[0] = b[0];
    im[0] = 0.0;
    for (size_t k = 1; k < mFrame; ++k) {
      re[k] = b[2 * k - 1];
      im[k] = b[2 * k];
    }
    re[mFrame] = b[mSize - 1];
    im[mFrame] = 0.0;
  }

  void inverse(const double* re, const double* im, double* out) {
    double* b = mBuf.data();
    b[0] = re[0];
    for (size_t k = 1; k < mFrame; ++k) {
      b[2 * k - 1] = re[k];
      b[2 * k] = im[k];
    }
    b[mSize - 1] = re[mFrame];
    gsl_fft_halfcomplex_transform(b, 1, mSize, mHalf, mSpace);  // unscaled: see scale()
    std::copy(b, b + mFrame, out);
  }

private:
  void release() {
    if (mReal) gsl_fft_real_wavetable_free(mReal);
    if (mHalf) gsl_fft_halfcomplex_wavetable_free(mHalf);
    if (mSpace) gsl_fft_real_workspace_free(mSpace);
    mReal = nullptr;
    mHalf = nullptr;
    mSpace = nullptr;
  }

  size_t mFrame;
  size_t mSize;
  gsl_fft_real_wavetable* mReal;
  gsl_fft_halfcomplex_wavetable* mHalf;
  gsl_fft_real_workspace* mSpace;
  std::vector<double> mBuf;
};

bool TFIRBlock::useWideKernels(bool on) {
#if defined(KRV_FIR_AVX)
  const bool wide = on && kAvx;
  eightSums = wide ? eightSumsAvx : eightSumsPlain;
  spectralSum = wide ? spectralSumAvx : spectralSumPlain;
  return wide;
#else
  (void)on;
  return false;
#endif
}

TFIRBlock::TFIRBlock()
    : mFrame(0),
      mForced(AUTO),
      mReach(0),
      mStarted(false),
      mPos(0),
      mSteady(0.0),
      mPastPos(0),
      mPastLen(0),
      mKeep(0),
      mParts(0),
      mBins(0) {}

TFIRBlock::~TFIRBlock() {}

// Measured with bench_fir's engine benchmarks (x86-64 with AVX, GSL 2.7): a frame costs about
// a constant per sample (its two transforms, about 10 ns, and its own frame's sums) plus half a
// nanosecond per partition, against 0.08 ns per tap summed directly. Past the measured lengths
// the frame grows with the square root of the response, which keeps both parts balanced.
size_t TFIRBlock::frameFor(size_t taps) {
  if (taps < 176) return 0;
  if (taps < 1280) return 64;
  if (taps < 5120) return 128;
  if (taps < 12288) return 256;
  size_t frame = 512;
  while (frame < kMaxFrame && 2 * frame * 2 * frame <= 32 * taps) frame *= 2;
  return frame;
}

void TFIRBlock::start(const std::vector<double>& h, double steady, size_t reach) {
  mTaps = h;
  mReach = reach;
  mSteady = steady;
  mPos = 0;
  mStarted = true;
  // The input before the first sample is the steady value, as far back as any response reads.
  const size_t back = std::max(h.size(), reach);
  const size_t before = back > 0 ? back - 1 : 0;
  mPast.assign(before + kLanes, steady);
  mPastPos = -static_cast<long long>(before);
  mPastLen = before;
  plan();
  rebuild();
}

void TFIRBlock::change(const std::vector<double>& h) {
  if (!mStarted) {
    start(h, 0.0, mReach);
    return;
  }
  mTaps = h;
  // Input older than the kept past is gone; the direct sums still need values there, and the
  // steady value is the only one left to take.
  const long long need = mPos - static_cast<long long>(h.empty() ? 0 : h.size() - 1);
  if (need < mPastPos) {
    const size_t more = static_cast<size_t>(mPastPos - need);
    mPast.insert(mPast.begin(), more, mSteady);
    mPastPos = need;
    mPastLen += more;
  }
  plan();
  rebuild();
}

void TFIRBlock::plan() {
  const size_t taps = mTaps.size();
  size_t frame = mForced == AUTO ? frameFor(taps) : mForced;
  if (frame > 0) frame = std::min(kMaxFrame, nextPow2(std::max(frame, kMinFrame)));
  mFrame = taps == 0 ? 0 : frame;
  mKeep = std::max(taps, mReach) + 2 * kMaxFrame;

  if (mFrame == 0) {
    mRev.assign(mTaps.rbegin(), mTaps.rend());
    return;
  }
  const size_t F = mFrame;
  mParts = (taps + F - 1) / F;
  mBins = F + 4;
  if (!mFFT || mFFT->frame() != F) mFFT.reset(new Transform(F));

  mTriRev.assign(F + kLanes, 0.0);
  for (size_t k = 0; k < F + kLanes; ++k) {
    const size_t j = F + kLanes - 1 - k;
    mTriRev[k] = j < taps ? mTaps[j] : 0.0;
  }
  mSuffix.assign(taps + 1, 0.0);
  for (size_t j = taps; j-- > 0;) mSuffix[j] = mTaps[j] + mSuffix[j + 1];

  // H_q for the partitions q = 0 .. P-1, then G_p = H_p + (-1)^k H_(p-1) for p = 1 .. P (H_P
  // is 0): the sign moves the second half of H_(p-1)'s product into the first half, so one
  // inverse transform per frame gives both halves' parts.
  std::vector<double> h(mParts * 2 * mBins, 0.0);
  for (size_t q = 0; q < mParts; ++q) {
    const size_t from = q * F;
    const size_t count = std::min(F, taps - from);
    double* s = spectrum(h, q);
    mFFT->forward(mTaps.data() + from, count, s, s + mBins);
  }
  mPartSpec.assign(mParts * 2 * mBins, 0.0);
  const double scale = mFFT->scale();
  for (size_t p = 1; p <= mParts; ++p) {
    double* g = spectrum(mPartSpec, p - 1);
    const double* prev = spectrum(h, p - 1);
    const double* cur = p < mParts ? spectrum(h, p) : nullptr;
    for (size_t k = 0; k <= F; ++k) {
      const double sign = (k & 1) ? -1.0 : 1.0;
      g[k] = ((cur ? cur[k] : 0.0) + sign * prev[k]) * scale;
      g[mBins + k] = ((cur ? cur[mBins + k] : 0.0) + sign * prev[mBins + k]) * scale;
    }
  }
  mRing.assign(mParts * 2 * mBins, 0.0);
  mAcc.assign(2 * mBins, 0.0);
  mCur.assign(kPad + F + kLanes, 0.0);
  mFar.assign(F, 0.0);
  mTerms.reserve(2 * mParts);
}

// The framed state at the current position, from the kept input: the current frame's inputs,
// the spectra of the complete frames before it and their part of the current frame. Made by
// the same arithmetic as the running stream, so a stream that changes its response here goes
// on exactly as one that had the new response from its start.
void TFIRBlock::rebuild() {
  if (mFrame == 0) return;
  const long long F = static_cast<long long>(mFrame);
  const long long f = mPos / F;
  const long long from = f * F;
  std::fill(mCur.begin(), mCur.end(), 0.0);
  for (long long t = std::max(from, mPastPos); t < mPos; ++t)
    mCur[kPad + static_cast<size_t>(t - from)] = mPast[static_cast<size_t>(t - mPastPos)];
  std::fill(mRing.begin(), mRing.end(), 0.0);
  const long long parts = static_cast<long long>(mParts);
  for (long long g = std::max(0LL, f - parts); g < f; ++g) {
    if (g * F < mPastPos) continue;  // older than the kept past
    double* s = spectrum(mRing, static_cast<size_t>(g % parts));
    mFFT->forward(mPast.data() + (g * F - mPastPos), mFrame, s, s + mBins);
  }
  farPart(f);
}

void TFIRBlock::farPart(long long f) {
  mTerms.clear();
  const long long parts = static_cast<long long>(mParts);
  for (long long p = 1; p <= parts && f - p >= 0; ++p) {
    mTerms.push_back(spectrum(mRing, static_cast<size_t>((f - p) % parts)));
    mTerms.push_back(spectrum(mPartSpec, static_cast<size_t>(p - 1)));
  }
  if (mTerms.empty()) {
    std::fill(mFar.begin(), mFar.end(), 0.0);
    return;
  }
  spectralSum(mTerms.data(), mTerms.size() / 2, mBins, mAcc.data());
  mFFT->inverse(mAcc.data(), mAcc.data() + mBins, mFar.data());
}

void TFIRBlock::frameDone(long long f) {
  double* s = spectrum(mRing, static_cast<size_t>(f % static_cast<long long>(mParts)));
  mFFT->forward(mCur.data() + kPad, mFrame, s, s + mBins);
  farPart(f + 1);
}

void TFIRBlock::keepInput(const double* x, size_t n) {
  // The framed path reads its inputs from the block itself; of a long block only the kept
  // length is needed later.
  if (mFrame > 0 && n >= mKeep) {
    if (mPast.size() < mKeep + kLanes) mPast.resize(mKeep + kLanes, 0.0);
    std::copy(x + (n - mKeep), x + n, mPast.begin());
    mPastPos = mPos + static_cast<long long>(n - mKeep);
    mPastLen = mKeep;
    return;
  }
  // Drop the oldest input once twice the kept length has piled up: one move per kept length
  // of input.
  if (mPastLen >= 2 * mKeep) {
    const size_t drop = mPastLen - mKeep;
    std::memmove(mPast.data(), mPast.data() + drop, mKeep * sizeof(double));
    mPastPos += static_cast<long long>(drop);
    mPastLen = mKeep;
  }
  if (mPast.size() < mPastLen + n + kLanes) mPast.resize(mPastLen + n + kLanes, 0.0);
  std::copy(x, x + n, mPast.begin() + static_cast<std::ptrdiff_t>(mPastLen));
  mPastLen += n;
}

void TFIRBlock::process(double* x, size_t n) {
  if (!mStarted || mTaps.empty() || n == 0 || !x) return;
  keepInput(x, n);
  if (mFrame == 0) runDirect(x, n);
  else runFramed(x, n);
}

void TFIRBlock::runDirect(double* x, size_t n) {
  const size_t taps = mTaps.size();
  const double* w = mPast.data() + static_cast<size_t>(mPos - mPastPos) - (taps - 1);
  double lanes[kLanes];
  for (size_t i = 0; i < n; i += kLanes) {
    const size_t count = std::min(kLanes, n - i);
    eightSums(mRev.data(), taps, w + i, count == kLanes ? x + i : lanes);
    if (count < kLanes) std::copy(lanes, lanes + count, x + i);
  }
  mPos += static_cast<long long>(n);
}

void TFIRBlock::runFramed(double* x, size_t n) {
  const size_t F = mFrame;
  const long long taps = static_cast<long long>(mTaps.size());
  const double* u = mCur.data() + kPad;  // the current frame's inputs
  double lanes[kLanes];
  size_t done = 0;
  while (done < n) {
    const long long f = mPos / static_cast<long long>(F);
    const size_t r0 = static_cast<size_t>(mPos - f * static_cast<long long>(F));
    const size_t count = std::min(F - r0, n - done);
    double* y = x + done;  // y[r - r0]: output r of the frame
    std::copy(x + done, x + done + count, mCur.begin() + static_cast<std::ptrdiff_t>(kPad + r0));
    // Output r: taps 0 .. r over the frame's own inputs, oldest first; the lanes of a group ask
    // for taps up to its last lane, which meet the zeros before the frame.
    for (size_t i = r0; i < r0 + count; i += kLanes) {
      const size_t m = std::min(kLanes, r0 + count - i);
      double* out = y + (i - r0);
      eightSums(mTriRev.data() + (F - i), i + kLanes, u - (kLanes - 1), m == kLanes ? out : lanes);
      if (m < kLanes) std::copy(lanes, lanes + m, out);
    }
    // Then the complete earlier frames' part, then the steady start's.
    const double* far = mFar.data() + r0;
    for (size_t k = 0; k < count; ++k) y[k] += far[k];
    const long long t0 = mPos;
    const long long t1 = std::min(mPos + static_cast<long long>(count), taps - 1);
    for (long long t = t0; t < t1; ++t)
      y[static_cast<size_t>(t - t0)] += mSteady * mSuffix[static_cast<size_t>(t + 1)];
    done += count;
    mPos += static_cast<long long>(count);
    if (r0 + count == F) frameDone(f);
  }
}

std::vector<double> TFIRBlock::history() const {
  const size_t taps = mTaps.size();
  if (!mStarted || taps < 2) return std::vector<double>();
  const size_t end = static_cast<size_t>(mPos - mPastPos);
  return std::vector<double>(mPast.begin() + static_cast<std::ptrdiff_t>(end - (taps - 1)),
                             mPast.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace KRV
