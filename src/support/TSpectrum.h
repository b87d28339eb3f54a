#ifndef KRV_TSPECTRUM_H
#define KRV_TSPECTRUM_H

#include <complex>
#include <string>
#include <vector>

namespace KRV {

// Convolution, transforms between a sampled one-sided spectrum and a real time signal,
// correlation, deconvolution, linear resampling and phase unwrapping. Operations that can be
// given unusable data (too few points, abscissae not increasing, lengths that are not a power
// of two where one is needed) return false and leave their outputs empty or unchanged.
class TSpectrum {
public:
  typedef std::vector<double> DblVecType;
  typedef std::vector<std::complex<double>> CpxVecType;

  explicit TSpectrum(int minSize = 0);
  ~TSpectrum();

  void setCacheSize(int n);

  static double diffAngle(double a, double b);
  static double convAngle(double x);
  // The angle congruent to raw that lies within pi of previous.
  static double unwrap(double previous, double raw);

  void inplaceFlip(CpxVecType& v);

  // Direct convolution, "FULL" or "SAME" (the first |a| values, causal); the mode is "FULL"
  // whenever a is the shorter sequence.
  static DblVecType convolve(const DblVecType& a, const DblVecType& b, const std::string& mode,
                             DblVecType* out = nullptr);

  // data: N frequencies (Hz, ascending), then N pairs: (re, im) when N is a power of two,
  // else (magnitude, phase) regridded in place to the next power of two. out receives the
  // impulse response as taps at interval dt: they sum to H(0) and their response follows H(f).
  // Samples after the last one above tol (in the transform's own time grid) are dropped.
  static bool getIFFT(DblVecType& data, DblVecType& out, double dt, double tol);
  static bool getIFFT(const DblVecType& f, const CpxVecType& X, DblVecType& times,
                      DblVecType& samples, double dt, double tol);

  // Hand-written radix-2 transform in place; the inverse is not divided by n.
  bool FFTComplex(double* re, double* im, int n, bool inverse);
  bool FFTComplex(DblVecType& re, DblVecType& im, CpxVecType& Z, bool inverse);
  bool FFTComplex(DblVecType& x, CpxVecType& Z, bool inverse);

  // Forward transform of the first |t| values of y (not normalised); f and X get the lower
  // half of the bins, f[i] = i/(n*step).
  bool getFFT(const DblVecType& t, const DblVecType& y, DblVecType& f, CpxVecType& X);
  // Two real transforms with one complex one; the inputs are used as work vectors.
  bool FFTRealTwo(DblVecType& y1, CpxVecType& X1, DblVecType& y2, CpxVecType& X2);
  bool getCorr(const DblVecType& x1, const DblVecType& y1, const DblVecType& x2,
               const DblVecType& y2, DblVecType& xo, DblVecType& c, bool resample);
  // Y = X1 op X2 ('*', '+', '-', '/') after bringing both operands onto one grid.
  bool compute(DblVecType& f1, CpxVecType& X1, DblVecType& f2, CpxVecType& X2, DblVecType& f,
               CpxVecType& Y, char op);
  // Linear convolution of two signals sampled at x1's interval, through the spectrum; the
  // first max(|x1|, |x2|) values.
  bool getConv(const DblVecType& x1, const DblVecType& y1, const DblVecType& x2,
               const DblVecType& y2, DblVecType& t, DblVecType& s, bool unused = false);
  // The signal that convolved with y2 gives y1, both sampled at dt.
  static DblVecType deconvolve(double dt, const DblVecType& y1, const DblVecType& y2,
                               DblVecType* out = nullptr);

  // c points evenly from x[0] to x[n-1], linear between the given points.
  template <typename V>
  static bool reSampleVal(const DblVecType& x, const std::vector<V>& v, DblVecType& xo,
                          std::vector<V>& vo, int c);

  int getMinSize() const { return mMinSize; }
  int getCacheSize() const { return mCacheSize; }

private:
  TSpectrum(const TSpectrum&) = delete;
  TSpectrum& operator=(const TSpectrum&) = delete;

  int mMinSize;
  int mCacheSize;
  double* mCache;
};

extern template bool TSpectrum::reSampleVal<double>(const DblVecType&, const std::vector<double>&,
                                                    DblVecType&, std::vector<double>&, int);
extern template bool TSpectrum::reSampleVal<std::complex<double>>(
    const DblVecType&, const std::vector<std::complex<double>>&, DblVecType&,
    std::vector<std::complex<double>>&, int);

}  // namespace KRV

#endif
