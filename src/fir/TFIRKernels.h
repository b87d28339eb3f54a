#ifndef KRV_TFIRKERNELS_H
#define KRV_TFIRKERNELS_H

#include <cstddef>

namespace KRV {

// The block FIR's arithmetic (TFIRBlock): its direct sums and its framed path's own-frame and
// spectral sums, in sets of one width each (plain, AVX, AVX-512), of which the process takes
// one; every set gives the same bits (TFIRKernels.cpp). Besides them, the model's other vector
// loops over samples, in one form each.
class TFIRKernels {
public:
  // Values the sums may read after the last input they need: the engine keeps that many
  // initialised values after its kept input.
  static constexpr size_t kSlack = 32;

  // out[l] = sum over m < count of c[m] * w[m + l] for l < n, each summed in m order from 0.
  typedef void (*DirectSums)(const double* c, size_t count, const double* w, double* out,
                             size_t n);
  // out[l] = (sum over m < count of c[m] * w[m + l]) + far[l] for l < n <= group, each sum in m
  // order from 0 as the direct sums give it, where w[k] is zero for k < group - 1 (the zeros
  // before the frame): the framed path's own frame, the complete earlier frames' part added.
  typedef void (*OwnSums)(const double* c, size_t count, const double* w, const double* far,
                          double* out, size_t n);
  // acc = the sum over the term pairs (t[2 q], t[2 q + 1]), q < count, of their products, bin
  // by bin, for bins 0 .. used - 1 of spectra of bins complex values (TFIRTransform's layout,
  // bins a multiple of 8).
  typedef void (*SpectralSum)(const double* const* t, size_t count, size_t bins, size_t used,
                              double* acc);

  struct Set {
    DirectSums direct;  // any number of outputs: the direct path
    OwnSums own;        // the framed path's groups
    SpectralSum spectral;
    // The framed path's groups, at most 64 outputs: four AVX-512 accumulators of eight outputs
    // keep a 4-cycle adder as busy as eight do, with less of the triangle's zeros to sum
    // (llvm-mca for Skylake-SP and the AMD EPYC here: bench_fir); AVX's eight of four.
    size_t group;
  };

  // The set in use: the widest the processor has, unless useKernels asked for another.
  static const Set& inUse();
  // The sets by number: 0 plain, 1 AVX, 2 AVX-512 (as TFIRBlock::KernelSet); the widest at
  // most that wide the processor has is taken and returned.
  static int useKernels(int wanted);
  static int widestKernels();
  static int kernelsInUse();

  // The sum of the outputs just written, which are still in the nearest cache.
  static double sumOf(const double* y, size_t n);
  // The current frame's inputs into its buffer: a frame's worth at most, copied by a loop of
  // its own (a call of the C library's copy cost more than the copying).
  static void copyIn(const double* from, size_t n, double* to);

  // The index of the first of x[0 .. n) that is not finite (an infinity or a NaN), n when every
  // one is: the model's check of what the host hands in and each stage writes.
  static size_t firstNonFinite(const double* x, size_t n);
  // A FIR whose count taps lie spacing samples apart, in place on x[0 .. n): x[i] = the sum over
  // k of taps[k] * x[i - k spacing], added from the last tap to the first, the inputs before
  // x[0] taken from past ((count - 1) spacing of them, oldest first), or zero without it. Every
  // output is summed the same way wherever a block starts (the feed-forward equaliser's taps
  // one bit apart).
  static void spacedSums(const double* taps, size_t count, size_t spacing, const double* past,
                         double* x, size_t n);
};

}  // namespace KRV

#endif
