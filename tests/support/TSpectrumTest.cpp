#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "TSpectrum.h"

using namespace KRV;
using Dbl = TSpectrum::DblVecType;
using Cpx = TSpectrum::CpxVecType;

namespace {

const double kPi = 3.141592653589793;

// Plain O(n^2) transform, the independent reference for the fast ones.
Cpx naiveDft(const Cpx& x, bool inverse) {
  const std::size_t n = x.size();
  Cpx out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t j = 0; j < n; ++j)
      sum += x[j] * std::polar(1.0, (inverse ? 2 : -2) * kPi * double(k * j % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// Response of taps at interval dt at frequency f.
std::complex<double> tapResponse(const Dbl& taps, double dt, double f) {
  std::complex<double> sum = 0;
  for (std::size_t j = 0; j < taps.size(); ++j) sum += taps[j] * std::polar(1.0, -2 * kPi * f * j * dt);
  return sum;
}

Dbl randomVec(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Dbl v(n);
  for (double& x : v) x = u(gen);
  return v;
}

int gHandlerCalls = 0;
void countingHandler(const char*, const char*, int, int) { ++gHandlerCalls; }

}  // namespace

TEST(TSpectrum, DirectConvolutionModes) {
  struct Case { Dbl a, b; const char* mode; Dbl expect; };
  const Case cases[] = {
      {{1, 2}, {1, 1, 1}, "SAME", {1, 3, 3, 2}},  // shorter first operand forces FULL
      {{1, 2, 3}, {1, 1}, "SAME", {1, 3, 5}},
      {{1, 2, 3}, {1, 1}, "FULL", {1, 3, 5, 3}},
      {{0.5, -1, 2, 4}, {2, 0, -1}, "FULL", {1, -2, 3.5, 9, -2, -4}},
      {{}, {}, "FULL", {}},
      {{3}, {2}, "SAME", {6}},
  };
  for (const Case& c : cases) {
    Dbl out{99};
    Dbl r = TSpectrum::convolve(c.a, c.b, c.mode, &out);
    EXPECT_EQ(r, c.expect);
    EXPECT_EQ(out, c.expect);
  }
  // An unknown mode computes nothing and leaves the output vector as it was.
  Dbl keep{7, 8};
  EXPECT_EQ(TSpectrum::convolve({1, 2, 3}, {1}, "VALID", &keep), (Dbl{7, 8}));
  EXPECT_EQ(keep, (Dbl{7, 8}));
  EXPECT_TRUE(TSpectrum::convolve({1, 2, 3}, {1}, "valid").empty());
  // The output may be one of the inputs.
  Dbl x{1, 2, 3};
  TSpectrum::convolve(x, {1, 1}, "SAME", &x);
  EXPECT_EQ(x, (Dbl{1, 3, 5}));
}

TEST(TSpectrum, AnglesAndUnwrapping) {
  EXPECT_NEAR(TSpectrum::unwrap(3.0, -3.0), -3.0 + 2 * kPi, 1e-12);
  EXPECT_NEAR(TSpectrum::unwrap(0.0, 4.0), 4.0 - 2 * kPi, 1e-12);
  EXPECT_NEAR(TSpectrum::diffAngle(0.1, 0.1 + 2 * kPi + 0.2), 0.2, 1e-12);
  EXPECT_NEAR(TSpectrum::convAngle(3 * kPi / 2), -kPi / 2, 1e-12);
  // A steadily falling phase, wrapped into (-pi, pi], comes back whole.
  double previous = 0.0;
  for (int k = 0; k < 200; ++k) {
    double truePhase = -0.37 * k;
    previous = TSpectrum::unwrap(previous, std::atan2(std::sin(truePhase), std::cos(truePhase)));
    ASSERT_NEAR(previous, truePhase, 1e-9) << k;
  }
}

TEST(TSpectrum, HandWrittenTransformAgreesWithThePlainSum) {
  TSpectrum sp(0);
  for (std::size_t n : {1u, 2u, 8u, 64u}) {
    SCOPED_TRACE(n);
    Dbl re = randomVec(n, 1), im = randomVec(n, 2);
    Cpx in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = {re[i], im[i]};
    Cpx Z;
    ASSERT_TRUE(sp.FFTComplex(re, im, Z, false));
    Cpx ref = naiveDft(in, false);
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(std::abs(Z[k] - ref[k]), 0, 1e-12);
    // Forward then inverse gives n^2 times the input.
    Dbl r2, i2;
    ASSERT_TRUE(sp.FFTComplex(r2, i2, Z, true));
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(r2[k], double(n * n) * in[k].real(), 1e-9);
      EXPECT_NEAR(i2[k], double(n * n) * in[k].imag(), 1e-9);
    }
  }
  Dbl odd(6, 1.0), oddIm(6, 0.0);
  Cpx Z;
  EXPECT_FALSE(sp.FFTComplex(odd, oddIm, Z, false));
  EXPECT_FALSE(sp.FFTComplex(odd.data(), oddIm.data(), 0, false));
}

TEST(TSpectrum, TwoRealTransformsAtOnce) {
  TSpectrum sp(0);
  Dbl a(4, 1.0), b(4, 2.0);
  Cpx A, B;
  ASSERT_TRUE(sp.FFTRealTwo(a, A, b, B));
  const Cpx expectA{4, 0, 0, 0}, expectB{8, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(std::abs(A[k] - expectA[k]), 0, 1e-12);
    EXPECT_NEAR(std::abs(B[k] - expectB[k]), 0, 1e-12);
  }
  Dbl y1 = randomVec(16, 3), y2 = randomVec(16, 4);
  Cpx r1 = naiveDft(Cpx(y1.begin(), y1.end()), false), r2 = naiveDft(Cpx(y2.begin(), y2.end()), false);
  ASSERT_TRUE(sp.FFTRealTwo(y1, A, y2, B));
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(std::abs(A[k] - r1[k]), 0, 1e-12);
    EXPECT_NEAR(std::abs(B[k] - r2[k]), 0, 1e-12);
  }
}

TEST(TSpectrum, ForwardTransformOfAnyLength) {
  TSpectrum sp(0);
  const std::size_t n = 12;
  const double dt = 0.5e-9;
  Dbl t(n), y = randomVec(n, 5);
  for (std::size_t i = 0; i < n; ++i) t[i] = 1e-9 + i * dt;
  Dbl f;
  Cpx X;
  ASSERT_TRUE(sp.getFFT(t, y, f, X));
  ASSERT_EQ(f.size(), n / 2);
  Cpx ref = naiveDft(Cpx(y.begin(), y.end()), false);
  for (std::size_t i = 0; i < n / 2; ++i) {
    EXPECT_NEAR(f[i], i / (n * dt), 1e-3);
    EXPECT_NEAR(std::abs(X[i] - ref[i]), 0, 1e-12);
  }
  EXPECT_FALSE(sp.getFFT({0.0}, {1.0}, f, X));
}

namespace {

// One pole at fc with DC gain g, sampled every df from 0 for n points.
Dbl onePole(std::size_t n, double df, double fc, double g, double delay, bool polar) {
  Dbl data(3 * n);
  for (std::size_t k = 0; k < n; ++k) {
    double f = k * df;
    std::complex<double> h = g / std::complex<double>(1, f / fc) * std::polar(1.0, -2 * kPi * f * delay);
    data[k] = f;
    data[n + 2 * k] = polar ? std::abs(h) : h.real();
    data[n + 2 * k + 1] = polar ? std::arg(h) : h.imag();
  }
  return data;
}

}  // namespace

TEST(TSpectrum, InverseTransformGivesTapsWhoseSumIsTheDcGain) {
  const double fc = 1e9;
  struct Case { std::size_t n; bool polar; double gain, delay; };
  const Case cases[] = {{1024, false, 1.0, 0.0}, {1024, false, 2.0, 0.0}, {1000, true, 1.0, 100e-12}};
  for (const Case& c : cases) {
    for (double dt : {1e-12, 2.5e-12, 5e-12}) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " gain " << c.gain << " dt " << dt);
      Dbl data = onePole(c.n, 50e6, fc, c.gain, c.delay, c.polar);
      Dbl taps;
      ASSERT_TRUE(TSpectrum::getIFFT(data, taps, dt, 1e-7));
      ASSERT_EQ(data.size(), 3 * 1024u);
      double sum = 0;
      for (double v : taps) sum += v;
      EXPECT_NEAR(sum / c.gain, 1.0, 0.015);
      // The corner stays at fc whatever the interval: -3 dB there, -10 dB at 3 fc.
      double dc = std::abs(tapResponse(taps, dt, 0));
      EXPECT_NEAR(std::abs(tapResponse(taps, dt, fc)) / dc, std::sqrt(0.5), 0.005);
      EXPECT_NEAR(std::abs(tapResponse(taps, dt, fc / 2)) / dc, 1 / std::sqrt(1.25), 0.005);
      EXPECT_NEAR(std::abs(tapResponse(taps, dt, 3 * fc)) / dc, 1 / std::sqrt(10.0), 0.005);
    }
  }
}

TEST(TSpectrum, InverseTransformRegridsMagnitudeAndPhase) {
  Dbl data = onePole(1000, 50e6, 1e9, 1.0, 0.0, true);
  Dbl taps;
  ASSERT_TRUE(TSpectrum::getIFFT(data, taps, 1e-12, 1e-3));
  ASSERT_EQ(data.size(), 3072u);
  const double step = 999 * 50e6 / 1024;
  for (std::size_t i : {0u, 1u, 511u, 1023u}) {
    double f = i * step;
    std::complex<double> h = 1.0 / std::complex<double>(1, f / 1e9);
    EXPECT_NEAR(data[i], f, 1e-3);
    EXPECT_NEAR(data[1024 + 2 * i], h.real(), 2e-3);
    EXPECT_NEAR(data[1024 + 2 * i + 1], h.imag(), 2e-3);
  }
  // A power-of-two count of (re, im) pairs is used unchanged.
  Dbl plain = onePole(1024, 50e6, 1e9, 1.0, 0.0, false), before = plain;
  ASSERT_TRUE(TSpectrum::getIFFT(plain, taps, 1e-12, 1e-3));
  EXPECT_EQ(plain, before);
}

TEST(TSpectrum, InverseTransformCutsAfterTheLastSampleAboveTolerance) {
  // Eight bins 1/16 GHz apart: the 16-point transform has samples tau = 1 ns apart.
  const std::size_t P = 8;
  const double df = 1e9 / 16;
  auto pack = [&](const Cpx& X) {
    Dbl data(3 * P);
    for (std::size_t k = 0; k < P; ++k) {
      data[k] = k * df;
      data[P + 2 * k] = X[k].real();
      data[P + 2 * k + 1] = X[k].imag();
    }
    return data;
  };
  // Flat: an impulse at 0 (15/16) with ripples of 1/16 at every other sample.
  const double dt = 0.33e-9;
  Dbl out, data = pack(Cpx(P, 1.0));
  ASSERT_TRUE(TSpectrum::getIFFT(data, out, dt, 1e6));  // nothing above: all P samples
  EXPECT_EQ(out.size(), 22u);                           // 0 .. 7 ns in steps of 0.33 ns
  data = pack(Cpx(P, 1.0));
  ASSERT_TRUE(TSpectrum::getIFFT(data, out, dt, 0.5));  // only the first: P/2 samples
  EXPECT_EQ(out.size(), 10u);                           // 0 .. 3 ns

  // A short real response whose spectrum has nothing at the Nyquist bin comes back exactly,
  // its last sample above the tolerance included.
  const Dbl h{1, 0.5, 0.3, 0.2, -0.6};
  Cpx X(P);
  for (std::size_t k = 0; k < P; ++k)
    for (std::size_t m = 0; m < h.size(); ++m) X[k] += h[m] * std::polar(1.0, -2 * kPi * k * m / 16.0);
  data = pack(X);
  ASSERT_TRUE(TSpectrum::getIFFT(data, out, 1e-9, 0.1));
  ASSERT_EQ(out.size(), h.size());
  for (std::size_t m = 0; m < h.size(); ++m) EXPECT_NEAR(out[m], h[m], 1e-12) << m;
}

TEST(TSpectrum, InverseTransformRejectsUnusableDataWithoutEndingTheProcess) {
  gsl_error_handler_t* hostHandler = gsl_set_error_handler(&countingHandler);
  gHandlerCalls = 0;
  Dbl out{1, 2};
  Dbl empty;
  EXPECT_FALSE(TSpectrum::getIFFT(empty, out, 1e-12, 1e-3));
  EXPECT_TRUE(out.empty());
  Dbl one{0, 1, 0};
  EXPECT_FALSE(TSpectrum::getIFFT(one, out, 1e-12, 1e-3));
  // Three (magnitude, phase) points whose frequencies fall: GSL would refuse them.
  Dbl falling{2e9, 1e9, 0, 1, 0, 1, 0, 1, 0};
  EXPECT_FALSE(TSpectrum::getIFFT(falling, out, 1e-12, 1e-3));
  Dbl same{1e9, 1e9, 1e9, 1, 0, 1, 0, 1, 0};
  EXPECT_FALSE(TSpectrum::getIFFT(same, out, 1e-12, 1e-3));
  Dbl good = onePole(16, 1e9, 1e9, 1.0, 0, false);
  Dbl copy = good;
  EXPECT_FALSE(TSpectrum::getIFFT(copy, out, 0.0, 1e-3));
  copy = good;
  EXPECT_FALSE(TSpectrum::getIFFT(copy, out, -1e-12, 1e-3));
  copy = good;
  EXPECT_TRUE(TSpectrum::getIFFT(copy, out, 1e-12, 1e-9));
  Dbl times, samples;
  EXPECT_FALSE(TSpectrum::getIFFT(Dbl{0.0}, Cpx{1.0}, times, samples, 1e-12, 1e-3));
  EXPECT_EQ(gHandlerCalls, 0);
  // The host's handler is still the one it installed.
  EXPECT_EQ(gsl_set_error_handler(hostHandler), &countingHandler);
}

TEST(TSpectrum, InverseTransformFromASpectrumVector) {
  const std::size_t n = 1024;
  Dbl f(n);
  Cpx X(n);
  for (std::size_t k = 0; k < n; ++k) {
    f[k] = k * 50e6;
    X[k] = 1.0 / std::complex<double>(1, f[k] / 1e9);
  }
  Dbl t, s;
  ASSERT_TRUE(TSpectrum::getIFFT(f, X, t, s, 2e-12, 1e-7));
  ASSERT_EQ(t.size(), s.size());
  EXPECT_DOUBLE_EQ(t[3], 6e-12);
  double sum = 0;
  for (double v : s) sum += v;
  EXPECT_NEAR(sum, 1.0, 0.015);
  // Off a power of two the complex values are still read as complex values.
  f.resize(1000);
  X.resize(1000);
  ASSERT_TRUE(TSpectrum::getIFFT(f, X, t, s, 2e-12, 1e-7));
  sum = 0;
  for (double v : s) sum += v;
  EXPECT_NEAR(sum, 1.0, 0.015);
}

TEST(TSpectrum, LinearResampling) {
  Dbl x{0, 1, 2}, v{0, 10, 20}, xo, vo;
  ASSERT_TRUE(TSpectrum::reSampleVal(x, v, xo, vo, 5));
  EXPECT_EQ(xo, (Dbl{0, 0.5, 1, 1.5, 2}));
  EXPECT_EQ(vo, (Dbl{0, 5, 10, 15, 20}));
  // In place, on an uneven axis, with complex values.
  Dbl xc{0, 1, 4};
  Cpx vc{{0, 0}, {1, -1}, {4, -4}};
  ASSERT_TRUE(TSpectrum::reSampleVal(xc, vc, xc, vc, 5));
  ASSERT_EQ(vc.size(), 5u);
  for (int j = 0; j < 5; ++j) {
    EXPECT_NEAR(xc[j], j, 1e-12);
    EXPECT_NEAR(std::abs(vc[j] - std::complex<double>(j, -j)), 0, 1e-12);
  }
  EXPECT_FALSE(TSpectrum::reSampleVal(Dbl{0}, Dbl{1}, xo, vo, 4));
  EXPECT_FALSE(TSpectrum::reSampleVal(Dbl{0, 1}, Dbl{1, 2}, xo, vo, 1));
  EXPECT_FALSE(TSpectrum::reSampleVal(Dbl{0, 0, 1}, Dbl{1, 2, 3}, xo, vo, 4));
}

TEST(TSpectrum, SpectrumArithmeticOnOneGrid) {
  TSpectrum sp(0);
  // X1 = 1 + j f on 4 points, X2 = 2 - f on 7 points of the same span: the shorter one is
  // regridded, which is exact for straight lines.
  Dbl f1{0, 1, 2, 3}, f2{0, 0.5, 1, 1.5, 2, 2.5, 3}, f;
  Cpx X1, X2, Y;
  for (double v : f1) X1.push_back({1, v});
  for (double v : f2) X2.push_back(2 - v);
  ASSERT_TRUE(sp.compute(f1, X1, f2, X2, f, Y, '*'));
  ASSERT_EQ(Y.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(f[i], 0.5 * i, 1e-12);
    std::complex<double> expect = std::complex<double>(1, f[i]) * (2 - f[i]);
    EXPECT_NEAR(std::abs(Y[i] - expect), 0, 1e-12);
  }
  // A later start of the second operand is extrapolated from its points 1 and 2.
  Dbl g1{0, 1, 2, 3}, g2{0.5, 1, 2, 3};
  Cpx A{1, 1, 1, 1}, B{0, 1, 2, 3};
  ASSERT_TRUE(sp.compute(g1, A, g2, B, f, Y, '+'));
  EXPECT_NEAR(Y[0].real(), 1.0, 1e-12);  // B(0) = 0 from the line through (1,1), (2,2)
  EXPECT_NEAR(Y[3].real(), 4.0, 1e-12);
  Dbl h1{0, 1}, h2{0, 1, 2};
  Cpx C{1, 1}, D{1, 1, 1};
  EXPECT_FALSE(sp.compute(h1, C, h2, D, f, Y, '/'));
}

TEST(TSpectrum, ConvolutionThroughTheSpectrumMatchesTheDirectOne) {
  TSpectrum sp(0);
  const double d = 1e-12;
  Dbl y1 = randomVec(50, 7), y2 = randomVec(20, 8), x1(50), x2(20);
  y1[0] = 0;  // exercises the offset correction, which must change nothing here
  for (int i = 0; i < 50; ++i) x1[i] = i * d;
  for (int i = 0; i < 20; ++i) x2[i] = i * d;
  Dbl t, s;
  ASSERT_TRUE(sp.getConv(x1, y1, x2, y2, t, s));
  Dbl ref = TSpectrum::convolve(y1, y2, "FULL");
  ASSERT_EQ(s.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_NEAR(s[i], ref[i], 1e-12);
    EXPECT_NEAR(t[i], i * d, 1e-24);
  }
  // A second signal on a finer axis is brought onto the first one's interval.
  Dbl xf(39), yf(39);
  for (int i = 0; i < 39; ++i) {
    xf[i] = i * d / 2;
    yf[i] = (i % 2 == 0) ? y2[i / 2] : 0.5 * (y2[i / 2] + y2[i / 2 + 1]);
  }
  ASSERT_TRUE(sp.getConv(x1, y1, xf, yf, t, s));
  for (int i = 0; i < 39; ++i) EXPECT_NEAR(s[i], ref[i], 1e-12);
  EXPECT_FALSE(sp.getConv(Dbl{0}, Dbl{1}, x2, y2, t, s));
}

TEST(TSpectrum, DeconvolutionUndoesAConvolution) {
  const std::size_t n = 64;
  const double dt = 1e-11;
  Dbl h{0.1, 0.3, 0.3, 0.2, 0.1}, g{1, 0.5};
  Dbl y1 = TSpectrum::convolve(h, g, "FULL"), y2 = g;
  y1.resize(n, 0.0);
  y2.resize(n, 0.0);
  Dbl out;
  Dbl r = TSpectrum::deconvolve(dt, y1, y2, &out);
  EXPECT_EQ(r, out);
  ASSERT_EQ(r.size(), h.size());  // the tail below the tolerance is cut
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(r[i], h[i], 1e-9) << i;
}

TEST(TSpectrum, CorrelationIsTheCircularCrossCorrelation) {
  TSpectrum sp(0);
  const std::size_t n = 16;
  Dbl x(n), y1 = randomVec(n, 9), y2 = randomVec(n, 10);
  for (std::size_t i = 0; i < n; ++i) x[i] = i * 1e-9;
  Dbl xo, c;
  ASSERT_TRUE(sp.getCorr(x, y1, x, y2, xo, c, false));
  ASSERT_EQ(c.size(), n);
  for (std::size_t m = 0; m < n; ++m) {
    double ref = 0;
    for (std::size_t j = 0; j < n; ++j) ref += y1[(j + m) % n] * y2[j];
    EXPECT_NEAR(c[m], ref, 1e-12) << m;
  }
  EXPECT_FALSE(sp.getCorr(Dbl(12, 0.0), Dbl(12, 1.0), Dbl(12, 0.0), Dbl(12, 1.0), xo, c, false));
}

TEST(TSpectrum, WorkArrayAndFlip) {
  TSpectrum sp(4);
  EXPECT_EQ(sp.getCacheSize(), 0);
  sp.setCacheSize(32);
  EXPECT_EQ(sp.getCacheSize(), 32);
  sp.setCacheSize(8);
  EXPECT_EQ(sp.getCacheSize(), 32);  // never shrinks
  Cpx v{{1, 0}, {2, 0}, {3, 1}};
  sp.inplaceFlip(v);
  EXPECT_EQ(v, (Cpx{{3, 1}, {2, 0}, {1, 0}}));
}
