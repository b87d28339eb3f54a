#ifndef KRV_TFIRTRANSFORM_H
#define KRV_TFIRTRANSFORM_H

#include <cstddef>

#include "TFIRBuffer.h"

namespace KRV {

// The real transform of 2F points behind the block FIR: F inputs, zero-padded, to bins 0 .. F,
// and bins 0 .. F back to 2F outputs, of which the engine keeps the first F. The inverse leaves
// out the factor 1 / 2F (see scale()). A spectrum holds bins(F) real parts, then as many
// imaginary parts: bin k is (freq[k], freq[bins(F) + k]); the padding bins stay as they are.
//
// The library's own transform (TFIRRealFFT), whose arithmetic is the same on every processor and
// build; a build may take FFTW's (KRV_FIR_FFTW) or GSL's mixed-radix one (KRV_FIR_GSL) instead.
// Every array handed to forward and inverse must come from a Buffer, with offsets that are
// multiples of kAlign doubles: equally aligned arrays make every instance run the same code, so
// the results do not depend on where the memory happens to lie.
class TFIRTransform {
public:
  static const size_t kAlign = TFIRBuffer::kAlign;
  typedef TFIRBuffer Buffer;  // the arrays handed to the transform

  explicit TFIRTransform(size_t frame);
  ~TFIRTransform();
  TFIRTransform(const TFIRTransform&) = delete;
  TFIRTransform& operator=(const TFIRTransform&) = delete;

  // The bins of a spectrum: F + 1, padded to whole multiples of kAlign, so that the imaginary
  // parts are aligned as the real ones.
  static size_t bins(size_t frame) { return TFIRBuffer::padded(frame + 1); }

  size_t frame() const { return mFrame; }
  // The factor the inverse leaves out: 1 / 2F, a power of two, so folding it into the
  // operands elsewhere changes no rounding.
  double scale() const { return 1.0 / static_cast<double>(2 * mFrame); }

  // The spectrum of count <= F inputs (any alignment) followed by zeros.
  void forward(const double* in, size_t count, double* freq);
  // The spectrum of 2F aligned inputs whose second half is zero, read in place.
  void forwardPadded(const double* in, double* freq);
  // 2F aligned outputs from the bins, which may be used as scratch and lost.
  void inverse(double* freq, double* out);

  // "KorvelAMI", "FFTW" or "GSL".
  static const char* library();
  // The own transform's kernels (as TFIRBlock::KernelSet): the widest at most that wide the
  // processor has is taken and returned; the other transforms have one form (0).
  static int useKernels(int wanted);
  // The kernels in use now (0 for the transforms of one form).
  static int kernelsInUse();

private:
  struct Impl;
  size_t mFrame;
  Impl* mImpl;
};

}  // namespace KRV

#endif
