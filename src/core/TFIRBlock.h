#ifndef KRV_TFIRBLOCK_H
#define KRV_TFIRBLOCK_H

#include <cstddef>
#include <vector>

namespace KRV {

// Causal FIR filtering of one block after a given past: the block processing that every FIR
// stage runs. Short responses are convolved directly; long ones by overlap-save block
// convolution through real FFTs, whose cost per sample grows only with log L.
class TFIRBlock {
public:
  enum Method { AUTO, DIRECT, FFT };

  TFIRBlock();
  ~TFIRBlock();
  TFIRBlock(const TFIRBlock&) = delete;
  TFIRBlock& operator=(const TFIRBlock&) = delete;

  // With e = past[0..m) followed by x[0..n) (past null: m zeros), x[i] becomes
  // sum over j < h.size() with j <= m + i of h[j] * e[m + i - j].
  void filter(const std::vector<double>& h, const double* past, size_t m, double* x, size_t n);

  // Forces one method (benchmarks and tests); AUTO picks the cheaper for the response
  // length and block size.
  void setMethod(Method method) { mMethod = method; }
  Method chosen(size_t taps, size_t n) const;

  // Below this many taps AUTO always convolves directly.
  static const size_t FFT_CROSSOVER = 64;
  // Cost of one multiply-add of the direct path in units of the FFT estimate N (log2 N + 1)
  // per chunk, measured with GSL's mixed-radix FFT on x86-64 (32768-sample blocks cross over
  // at about 64 taps).
  static constexpr double DIRECT_COST = 0.18;

private:
  void direct(size_t taps, size_t base, double* x, size_t n);
  void viaFFT(const std::vector<double>& h, size_t base, double* x, size_t n);
  void prepareFFT(const std::vector<double>& h, size_t size);
  static size_t chooseSize(size_t taps, size_t n, double* cost = nullptr);

  Method mMethod;
  std::vector<double> mWork;      // leading zeros, the past, then the block
  std::vector<double> mTaps;      // the response the caches were made for
  std::vector<double> mReversed;  // the response reversed, for the direct path
  std::vector<double> mSpectrum;  // half-complex spectrum of the response padded to mSize
  std::vector<double> mSegment;
  size_t mSize;                   // FFT length of the caches, 0 before the first
  void* mRealTable;               // GSL wavetables and workspace of length mSize
  void* mHalfTable;
  void* mSpace;
};

}  // namespace KRV

#endif
