#include "TFIRBlock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "TFIRKernels.h"

namespace KRV {

namespace {

// Values after the kept input, which the kernels may read past its end.
const size_t kSlack = TFIRKernels::kSlack;
// The framed path sums its own frame's part with the direct sums, in groups of up to kGroup
// outputs, each group's sums reaching back to the zeros before the frame: kGroup - 1 at most.
const size_t kGroup = 64;
const size_t kPad = kGroup;   // zeros before the current frame
const size_t kMinFrame = 8;
const size_t kMaxFrame = 2048;

size_t nextPow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::atomic<size_t> sFrameForNew(TFIRBlock::AUTO);

}  // namespace

TFIRBlock::KernelSet TFIRBlock::useKernels(KernelSet wanted) {
  const KernelSet set = static_cast<KernelSet>(TFIRKernels::useKernels(wanted));
  TFIRTransform::useKernels(set);
  return set;
}

TFIRBlock::KernelSet TFIRBlock::kernelsInUse() {
  return static_cast<KernelSet>(TFIRKernels::kernelsInUse());
}

void TFIRBlock::forceFrameForNew(size_t frame) { sFrameForNew = frame; }

TFIRBlock::TFIRBlock()
    : mFrame(0),
      mForced(sFrameForNew.load()),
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

// Read off bench_fir's engine benchmarks (the AMD EPYC with AVX-512 here, the library's own
// transform and the direct sums of 32 and 64 outputs a call; medians of 15 runs, each length's
// paths side by side in time, on a shared machine) and fixed, so that every machine filters a
// response the same way. Direct sums meet the frame of 64 at about 240 taps (between 190 and
// 256 in later runs, as the machine's load moved); 128 pays from about 352 taps, 256 from 1600,
// 512 from 5120 and 1024 from 18432 (measured up to 65536, where 2048 was 9 % slower). The frame
// then doubles with every fourfold response, which keeps the own frame's sums and the
// partitions' share balanced. On a Skylake-SP llvm-mca's figures for the kernels put the direct
// sums at 0.13 cycles a tap and output and the frame of 64 (of 259 taps) at about 19 cycles an
// output, so that frames would pay from about 150 taps there: 224 lies between the two.
size_t TFIRBlock::frameFor(size_t taps) {
  if (taps < 224) return 0;
  if (taps < 352) return 64;
  if (taps < 1600) return 128;
  if (taps < 5120) return 256;
  size_t frame = 512;
  for (size_t limit = 18432; frame < kMaxFrame && taps >= limit; limit *= 4) frame *= 2;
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
  mPast.assign(before + kSlack, steady);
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

// The input a rebuild for a later response of up to max(taps, reach) taps reads: the current
// frame and the frames of its partitions, at most two frames more than its taps, the frame
// being the one the table gives (it grows with the taps) or, forced, any.
size_t TFIRBlock::keepFor(size_t taps) const {
  const size_t longest = std::max(taps, mReach);
  return longest + 2 * (mForced == AUTO ? frameFor(longest) : kMaxFrame);
}

void TFIRBlock::forceFrame(size_t frame) {
  mForced = frame;
  mKeep = std::max(mKeep, keepFor(mTaps.size()));
}

void TFIRBlock::plan() {
  const size_t taps = mTaps.size();
  size_t frame = mForced == AUTO ? frameFor(taps) : mForced;
  if (frame > 0) frame = std::min(kMaxFrame, nextPow2(std::max(frame, kMinFrame)));
  mFrame = taps == 0 ? 0 : frame;
  mKeep = keepFor(taps);

  if (mFrame == 0) {
    mRev.assign(mTaps.rbegin(), mTaps.rend());
    return;
  }
  const size_t F = mFrame;
  mParts = (taps + F - 1) / F;
  mBins = TFIRTransform::bins(F);
  if (!mFFT || mFFT->frame() != F) mFFT.reset(new TFIRTransform(F));

  mTriRev.assign(F + kGroup, 0.0);
  for (size_t k = 0; k < F + kGroup; ++k) {
    const size_t j = F + kGroup - 1 - k;
    mTriRev[k] = j < taps ? mTaps[j] : 0.0;
  }
  mSuffix.assign(taps + 1, 0.0);
  for (size_t j = taps; j-- > 0;) mSuffix[j] = mTaps[j] + mSuffix[j + 1];

  // H_q for the partitions q = 0 .. P-1, then G_p = H_p + (-1)^k H_(p-1) for p = 1 .. P (H_P
  // is 0): the sign moves the second half of H_(p-1)'s product into the first half, so one
  // inverse transform per frame gives both halves' parts. The inverse's scale is folded in.
  Buffer h(mParts * 2 * mBins);
  for (size_t q = 0; q < mParts; ++q) {
    const size_t from = q * F;
    mFFT->forward(mTaps.data() + from, std::min(F, taps - from), spectrum(h, q));
  }
  mPartSpec.assign(mParts * 2 * mBins);
  const double scale = mFFT->scale();
  const size_t B = mBins;
  for (size_t p = 1; p <= mParts; ++p) {
    double* g = gains(p);
    const double* prev = spectrum(h, p - 1);
    const double* cur = p < mParts ? spectrum(h, p) : nullptr;
    for (size_t k = 0; k <= F; ++k) {
      const double sign = (k & 1) ? -1.0 : 1.0;
      g[k] = ((cur ? cur[k] : 0.0) + sign * prev[k]) * scale;
      g[B + k] = ((cur ? cur[B + k] : 0.0) + sign * prev[B + k]) * scale;
    }
  }
  mRing.assign(mParts * 2 * mBins);
  mAcc.assign(2 * mBins);
  mCur.assign(kPad + 2 * F + kGroup + kSlack);
  mFar.assign(2 * F);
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
  mCur.zero();
  for (long long t = std::max(from, mPastPos); t < mPos; ++t)
    mCur[kPad + static_cast<size_t>(t - from)] = mPast[static_cast<size_t>(t - mPastPos)];
  mRing.zero();
  const long long parts = static_cast<long long>(mParts);
  for (long long g = std::max(0LL, f - parts); g < f; ++g) {
    if (g * F < mPastPos) continue;  // older than the kept past
    mFFT->forward(mPast.data() + (g * F - mPastPos), mFrame,
                  spectrum(mRing, static_cast<size_t>(g % parts)));
  }
  farPart(f);
}

void TFIRBlock::farPart(long long f) {
  mTerms.clear();
  const long long parts = static_cast<long long>(mParts);
  for (long long p = 1; p <= parts && f - p >= 0; ++p) {
    mTerms.push_back(spectrum(mRing, static_cast<size_t>((f - p) % parts)));
    mTerms.push_back(gains(static_cast<size_t>(p)));
  }
  if (mTerms.empty()) {
    mFar.zero();
    return;
  }
  TFIRKernels::inUse().spectral(mTerms.data(), mTerms.size() / 2, mBins, mFrame + 1,
                                mAcc.data());
  mFFT->inverse(mAcc.data(), mFar.data());
}

void TFIRBlock::frameDone(long long f) {
  mFFT->forwardPadded(mCur.data() + kPad,
                      spectrum(mRing, static_cast<size_t>(f % static_cast<long long>(mParts))));
  farPart(f + 1);
}

void TFIRBlock::keepInput(const double* x, size_t n) {
  // The framed path reads its inputs from the block itself; of a long block only the kept
  // length is needed later.
  if (mFrame > 0 && n >= mKeep) {
    if (mPast.size() < mKeep + kSlack) mPast.resize(mKeep + kSlack, 0.0);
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
  if (mPast.size() < mPastLen + n + kSlack) mPast.resize(mPastLen + n + kSlack, 0.0);
  std::copy(x, x + n, mPast.begin() + static_cast<std::ptrdiff_t>(mPastLen));
  mPastLen += n;
}

bool TFIRBlock::process(double* x, size_t n) {
  if (!mStarted || mTaps.empty() || n == 0 || !x) return true;
  keepInput(x, n);
  return std::isfinite(mFrame == 0 ? runDirect(x, n) : runFramed(x, n));
}

double TFIRBlock::runDirect(double* x, size_t n) {
  const size_t taps = mTaps.size();
  const double* w = mPast.data() + static_cast<size_t>(mPos - mPastPos) - (taps - 1);
  // In chunks, each summed while it is in the nearest cache; where a chunk ends changes no
  // output.
  const size_t kChunk = 1024;
  const TFIRKernels::Set& k = TFIRKernels::inUse();
  double total = 0.0;
  for (size_t i = 0; i < n; i += kChunk) {
    const size_t m = std::min(kChunk, n - i);
    k.direct(mRev.data(), taps, w + i, x + i, m);
    total += TFIRKernels::sumOf(x + i, m);
  }
  mPos += static_cast<long long>(n);
  return total;
}

double TFIRBlock::runFramed(double* x, size_t n) {
  const size_t F = mFrame;
  const long long taps = static_cast<long long>(mTaps.size());
  const double* u = mCur.data() + kPad;  // the current frame's inputs
  size_t done = 0;
  double total = 0.0;
  while (done < n) {
    const long long f = mPos / static_cast<long long>(F);
    const size_t r0 = static_cast<size_t>(mPos - f * static_cast<long long>(F));
    const size_t count = std::min(F - r0, n - done);
    double* y = x + done;  // y[r - r0]: output r of the frame
    TFIRKernels::copyIn(x + done, count, mCur.data() + kPad + r0);
    // Output r: taps 0 .. r over the frame's own inputs, oldest first. The outputs of a group
    // ask for taps up to its last one, which meet the zeros before the frame: their products
    // are zeros, which leave every sum as it was (each starts from zero), so the group's size
    // changes no bit. The complete earlier frames' part is added to each as it is stored.
    const TFIRKernels::Set& k = TFIRKernels::inUse();
    const size_t G = k.group;
    const double* far = mFar.data();
    for (size_t i = r0; i < r0 + count; i += G) {
      k.own(mTriRev.data() + (F + kGroup - (i + G)), i + G, u - (G - 1), far + i, y + (i - r0),
            std::min(G, r0 + count - i));
    }
    // Then the steady start's.
    const long long t0 = mPos;
    const long long t1 = std::min(mPos + static_cast<long long>(count), taps - 1);
    for (long long t = t0; t < t1; ++t)
      y[static_cast<size_t>(t - t0)] += mSteady * mSuffix[static_cast<size_t>(t + 1)];
    total += TFIRKernels::sumOf(y, count);
    done += count;
    mPos += static_cast<long long>(count);
    if (r0 + count == F) frameDone(f);
  }
  return total;
}

std::vector<double> TFIRBlock::history() const {
  const size_t taps = mTaps.size();
  if (!mStarted || taps < 2) return std::vector<double>();
  const size_t end = static_cast<size_t>(mPos - mPastPos);
  return std::vector<double>(mPast.begin() + static_cast<std::ptrdiff_t>(end - (taps - 1)),
                             mPast.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace KRV
