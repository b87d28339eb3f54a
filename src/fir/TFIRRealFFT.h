#ifndef KRV_TFIRREALFFT_H
#define KRV_TFIRREALFFT_H

#include <cstddef>

#include "TFIRBuffer.h"

namespace KRV {

// The block FIR's own real transform of 2F points, F a power of two from 2 to 2048: F inputs
// followed by F zeros to bins 0 .. F (as TFIRTransform lays them out: the real parts, then the
// imaginary ones, each F + 1 padded to a whole multiple of TFIRBuffer::kAlign), and bins 0 .. F
// back to 2F outputs, 2F times the signal.
//
// The arithmetic is fixed and the same on every processor: the real signal is taken as F
// complex points (even samples the real parts, odd ones the imaginary parts), transformed by a
// decimation-in-frequency Stockham FFT (a first radix-2 step that knows the second half is
// zero, radix-4 steps, a last radix-2 step where log2 F asks for one), whose spectrum is then
// split into the real signal's bins; the inverse runs the same steps backwards, through the
// same forward FFT on the points with real and imaginary parts exchanged. Each value is a fixed
// sequence of additions, subtractions and multiplications, without fused multiply-adds (the
// build turns contraction off for this folder). The plain, AVX and AVX-512 kernels carry out
// that same sequence for 2, 4 or 8 values side by side, so they give the same bits; the wider
// ones only move more values at a time.
//
// The turning factors are computed once, from pi, in double-double arithmetic (the four basic
// operations only) and rounded to the nearest double, the same on every machine and build.
class TFIRRealFFT {
public:
  static const size_t kMaxFrame = 2048;
  // The turning factors' circle: every factor is exp(-2 pi i j / kCircle) for some j.
  static const size_t kCircle = 2 * kMaxFrame;

  // Throws std::invalid_argument for a frame the transform does not take.
  explicit TFIRRealFFT(size_t frame);
  TFIRRealFFT(const TFIRRealFFT&) = delete;
  TFIRRealFFT& operator=(const TFIRRealFFT&) = delete;

  size_t frame() const { return mFrame; }
  // The spectrum of F inputs (any alignment) followed by F zeros.
  void forward(const double* in, double* freq);
  // 2F outputs (any alignment) from the F + 1 bins.
  void inverse(const double* freq, double* out);

  // exp(-2 pi i j / kCircle), j < kCircle: the factors every table is made of.
  static void turn(size_t j, double& re, double& im);

  // The kernels in use for every instance: 0 plain, 1 AVX, 2 AVX-512 (as TFIRBlock::KernelSet);
  // the widest at most that wide the processor has is taken and returned.
  static int useKernels(int wanted);
  static int widestKernels();
  // The kernels every instance takes now.
  static int kernelsInUse();
#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
  // For the end of every AVX-512 kernel of the block FIR (only where the processor has
  // AVX-512): vzeroupper, which the compiler puts there, leaves registers 16 to 31 as a 512-bit
  // instruction left them, and some processors keep half their vector ports closed to the code
  // that follows (the scalar arithmetic of the other stages too) while the upper half of any
  // register is in use. A scalar move writes each of them back to its low 128 bits.
  static void releaseUpperRegisters();
#endif

  // The tables and scratch of one frame length; the kernels read them.
  struct Layout {
    size_t n;              // complex points: F
    size_t bins;           // a spectrum's real parts, then as many imaginary ones
    size_t first, first2;  // offsets into the tables: the first step's factors, re and im
    size_t split, split2;  // those of the split into the real signal's bins, re and im
    size_t stage[12];      // those of the radix-4 steps, by log2 of their stride
  };

private:
  size_t mFrame;
  Layout mLayout;
  TFIRBuffer mTables;
  size_t mStride;
  TFIRBuffer mWork;  // two sets of real and imaginary parts, mStride each
};

}  // namespace KRV

#endif
