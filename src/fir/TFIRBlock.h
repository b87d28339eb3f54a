#ifndef KRV_TFIRBLOCK_H
#define KRV_TFIRBLOCK_H

#include <cstddef>
#include <memory>
#include <vector>

#include "TFIRTransform.h"

namespace KRV {

// Causal FIR filtering of a stream that arrives in blocks of any size, each output computed by
// the same arithmetic however the stream is cut, so that a chain gives the same answer, bit for
// bit, for any block cut.
//
// Short responses are summed directly, tap by tap. Long ones are split at frames of F samples
// placed at absolute multiples of F: an output sums the inputs of its own frame directly (taps 0
// up to its place in the frame) and adds the part of every complete earlier frame, computed once
// when the frame before it completes, by a uniformly partitioned frequency-domain convolution
// (one forward and one inverse real transform of 2F points per frame). The frame length comes
// from costs measured once on x86-64 and is the same on every machine; the transform sits
// behind a small class of its own (TFIRTransform).
class TFIRBlock {
public:
  TFIRBlock();
  ~TFIRBlock();
  TFIRBlock(const TFIRBlock&) = delete;
  TFIRBlock& operator=(const TFIRBlock&) = delete;

  // Starts a stream with response h whose input stood at `steady` forever before the stream's
  // first sample (0: silence). `reach` keeps enough past input for a later change to a
  // response of up to that many taps.
  void start(const std::vector<double>& h, double steady, size_t reach = 0);
  // From the next sample on, the output is the FIR of the whole input (its steady start
  // included) with h; the outputs before stay as they were.
  void change(const std::vector<double>& h);
  // The next n samples of the stream, filtered in place. True when every output is finite: the
  // outputs are summed as they are written (an infinity or a NaN makes the sum one too), so a
  // caller that must know need not pass over them again; false when the sum is not finite,
  // which large finite outputs can also give.
  bool process(double* x, size_t n);

  bool started() const { return mStarted; }
  long long position() const { return mPos; }
  const std::vector<double>& response() const { return mTaps; }
  // The last L - 1 inputs, oldest first (the steady ones before the first sample included).
  std::vector<double> history() const;
  // The frame length in use: 0 on the direct path.
  size_t frame() const { return mFrame; }

  // The frame length the cost model picks for a response of this many taps (0: direct).
  static size_t frameFor(size_t taps);
  // Tests and benchmarks: the frame length to use from the next start or change on (0: direct,
  // otherwise rounded up to a power of two of at least 8); AUTO returns to the cost model.
  static const size_t AUTO = static_cast<size_t>(-1);
  void forceFrame(size_t frame);
  // Tests: the frame length every engine made from now on starts with (AUTO: the table).
  static void forceFrameForNew(size_t frame);
  // The kernels: plain ones, and the wider AVX and AVX-512 ones where the processor has them;
  // all give the same results. Tests ask for a set and get the widest at most that wide the
  // processor has; the widest is in use by default.
  enum KernelSet { KERNELS_PLAIN = 0, KERNELS_AVX = 1, KERNELS_AVX512 = 2 };
  static KernelSet useKernels(KernelSet wanted);
  // The set the direct and spectral sums take now (the widest the processor has, unless
  // useKernels asked for another); the transform's is TFIRTransform::kernelsInUse().
  static KernelSet kernelsInUse();

private:
  typedef TFIRTransform::Buffer Buffer;

  size_t keepFor(size_t taps) const;
  void plan();
  void rebuild();
  void keepInput(const double* x, size_t n);
  double runDirect(double* x, size_t n);
  double runFramed(double* x, size_t n);
  void frameDone(long long f);
  void farPart(long long f);
  double* spectrum(Buffer& set, size_t index) { return set.data() + index * 2 * mBins; }
  double* gains(size_t p) { return mPartSpec.data() + (p - 1) * 2 * mBins; }

  std::vector<double> mTaps;
  size_t mFrame;
  size_t mForced;
  size_t mReach;
  bool mStarted;
  long long mPos;     // absolute index of the next input
  double mSteady;

  // Kept input: mPast[i] is the input at absolute index mPastPos + i, for i < mPastLen; a few
  // initialised values follow, so that the kernels may read past the end.
  std::vector<double> mPast;
  long long mPastPos;
  size_t mPastLen;
  size_t mKeep;

  std::vector<double> mRev;    // direct path: the taps reversed

  // Framed path.
  size_t mParts;               // P = ceil(L / F) partitions of F taps
  size_t mBins;                // F + 1 bins, padded (TFIRTransform::bins)
  std::vector<double> mTriRev; // taps 0 .. F + 63 reversed, zeros beyond the response
  std::vector<double> mSuffix; // mSuffix[j] = sum of the taps from j on: the steady start
  // The spectra and the frames the transform reads and writes, all equally aligned.
  Buffer mCur;       // 64 zeros, the current frame's inputs, F zeros (its padded transform
                     // input), then room for the sums to read past
  Buffer mFar;       // the complete earlier frames' part of the current frame, then scratch
  Buffer mPartSpec;  // G_p, p = 1 .. P: H_p + (-1)^k H_(p-1)
  Buffer mRing;      // spectra of the last P complete input frames
  Buffer mAcc;       // spectral sum
  std::vector<const double*> mTerms;
  std::unique_ptr<TFIRTransform> mFFT;
};

}  // namespace KRV

#endif
