// The block FIR engine and its transform. The same tests run in a second program built on the
// other transform (GSL where the library uses FFTW), so both builds' transforms stay checked.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FirStreams.h"
#include "TFIRBlock.h"
#include "TFIRTransform.h"

#if defined(FIR_TEST_FFTW) || defined(FIR_COMPARE_FFTW)
#include <fftw3.h>
#endif
#if defined(FIR_TEST_OWN)
#include "TFIRRealFFT.h"
#endif

#ifndef FIR_SUITE
#define FIR_SUITE TFIRBlock
#endif

using namespace KRV;
using namespace KRV::test;

// Every path against a long-double direct sum, including responses of one tap, responses
// shorter and longer than the frame, a steady start and silence.
TEST(FIR_SUITE, EveryPathMatchesTheDirectSum) {
  std::mt19937 rng(99);
  const size_t lengths[] = {1, 2, 9, 63, 64, 65, 300, 1000, 4096};
  for (size_t taps : lengths) {
    const Vec h = decaying(taps, rng);
    const Vec x = gauss(taps > 1000 ? 12000 : 3000, rng, 0.4);
    for (double steady : {0.0, x[0]}) {
      const Vec want = directSum(h, Vec(taps - 1, steady), x);
      for (size_t frame : kPaths) {
        EXPECT_LE(relErr(stream(h, x, frame, {x.size()}, steady), want), 1e-12)
            << taps << " taps, frame " << frame << ", steady " << steady;
      }
    }
  }
}

// Every path stays within rounding of the exact sum: each output within 8 units of rounding of
// the sum of its products' magnitudes, sum_j |h[j] x[i - j]| (the exact sum in long double), for
// responses shorter than the frame, a few frames long and many frames long. (Measured: up to
// 3 units on these signals.)
TEST(FIR_SUITE, EveryPathWithinRoundingOfTheExactSum) {
  const double eps = std::numeric_limits<double>::epsilon();
  std::mt19937 rng(41);
  const struct {
    size_t frame;
    std::vector<size_t> lengths;
  } cases[] = {{0, {37, 197, 1029}},     {8, {9, 29, 133}},    {64, {37, 197, 1029}},
               {256, {133, 773, 4101}}, {1024, {517, 3077}}, {2048, {1029, 6149}}};
  for (const auto& c : cases) {
    for (size_t taps : c.lengths) {
      SCOPED_TRACE("frame " + std::to_string(c.frame) + ", " + std::to_string(taps) + " taps");
      const Vec h = decaying(taps, rng);
      const Vec x = gauss(3 * std::max<size_t>(c.frame, 64) + taps + 500, rng, 0.3);
      const Vec y = stream(h, x, c.frame, {x.size()}, x[0]);
      double worst = 0.0;
      // Every output of the first frames, then every third (each place in a frame).
      for (size_t i = 0; i < x.size(); i += i < 3 * c.frame ? 1 : 3) {
        long double exact = 0.0L;
        double size = 0.0;
        for (size_t j = 0; j < taps; ++j) {
          const double v = j <= i ? x[i - j] : x[0];
          exact += static_cast<long double>(h[j]) * v;
          size += std::fabs(h[j] * v);
        }
        worst = std::max(worst, std::fabs(y[i] - static_cast<double>(exact)) / (eps * size));
      }
      EXPECT_LE(worst, 8.0);
    }
  }
}

// Any cut of the stream, one sample up to all of it, gives the same outputs bit for bit, on
// every path and with every kernel set the processor has.
TEST(FIR_SUITE, OutputsDoNotDependOnTheCut) {
  std::mt19937 rng(7);
  const std::vector<std::vector<size_t> > cuts = {{1}, {7}, {16}, {31}, {32}, {33}, {64},
                                                  {100}, {200}, {4096}, {5, 1, 250, 3, 129}};
  for (size_t taps : {3, 64, 262, 4096}) {
    const Vec h = decaying(taps, rng);
    const Vec x = gauss(10000, rng, 0.3);
    for (size_t frame : kPaths) {
      const Vec whole = stream(h, x, frame, {x.size()}, x[0]);
      for (const std::vector<size_t>& cut : cuts)
        ASSERT_TRUE(stream(h, x, frame, cut, x[0]) == whole)
            << taps << " taps, frame " << frame << ", blocks of " << cut[0];
      const TFIRBlock::KernelSet widest = TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512);
      for (TFIRBlock::KernelSet set : {TFIRBlock::KERNELS_PLAIN, TFIRBlock::KERNELS_AVX}) {
        if (TFIRBlock::useKernels(set) != set) continue;  // not on this processor
        EXPECT_TRUE(stream(h, x, frame, {37}, x[0]) == whole)
            << "kernel set " << set << ", frame " << frame;
      }
      TFIRBlock::useKernels(widest);
    }
  }
}

// The direct path's output t is, bit for bit, the sum of h[j] x[t - j] added one term at a
// time from the oldest input's tap (j = L - 1) down to j = 0, starting from zero, with
// multiplication and addition rounded apart: on every kernel set the processor has, for
// responses around each kernel's ways of summing (fewer taps than its accumulators' stagger,
// exactly as many, more) and blocks that end inside, at and after each group of outputs.
TEST(FIR_SUITE, DirectSumsAddTheTermsInOneOrderOnEveryKernelSet) {
  std::mt19937 rng(41);
  const Vec x = gauss(2000, rng, 0.1);
  const std::vector<std::vector<size_t> > cuts = {{2000}, {1}, {3, 7, 8, 9}, {31, 32, 33},
                                                  {57, 63, 64, 65}, {127, 128, 129, 191}};
  const TFIRBlock::KernelSet widest = TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512);
  for (size_t taps : {1, 2, 3, 7, 12, 13, 27, 28, 29, 55, 56, 57, 64, 100, 259, 383}) {
    const Vec h = decaying(taps, rng);
    const double steady = x[0];
    Vec want(x.size());
    for (size_t t = 0; t < x.size(); ++t) {
      volatile double sum = 0.0;  // each product and each sum rounded on its own
      for (size_t j = taps; j-- > 0;) {
        volatile double term = h[j] * (j <= t ? x[t - j] : steady);
        sum = sum + term;
      }
      want[t] = sum;
    }
    for (TFIRBlock::KernelSet set :
         {TFIRBlock::KERNELS_PLAIN, TFIRBlock::KERNELS_AVX, TFIRBlock::KERNELS_AVX512}) {
      if (TFIRBlock::useKernels(set) != set) continue;  // not on this processor
      for (const std::vector<size_t>& cut : cuts) {
        const Vec got = stream(h, x, 0, cut, steady);
        for (size_t t = 0; t < x.size(); ++t)
          ASSERT_EQ(got[t], want[t]) << taps << " taps, kernel set " << set << ", blocks of "
                                     << cut[0] << ", output " << t;
      }
    }
  }
  TFIRBlock::useKernels(widest);
}

// A response changed at sample T: the outputs before T are those of the old response, from T
// on those of a stream that had the new one from its start (the whole past counts), for any
// cut and for a change of length and of path.
TEST(FIR_SUITE, ChangeAtAnAbsoluteSample) {
  std::mt19937 rng(21);
  struct Case {
    size_t from, to;
  } cases[] = {{300, 300}, {300, 900}, {900, 40}, {40, 4096}, {4096, 262}};
  const Vec x = gauss(20000, rng, -0.2);
  for (const Case& c : cases) {
    const Vec h1 = decaying(c.from, rng), h2 = decaying(c.to, rng);
    const Vec before = stream(h1, x, TFIRBlock::AUTO, {x.size()}, x[0]);
    const Vec after = stream(h2, x, TFIRBlock::AUTO, {x.size()}, x[0]);
    for (size_t T : {0, 1, 5003, 12288}) {
      for (size_t block : {1, 77, 20000}) {
        TFIRBlock fir;
        fir.start(h1, x[0], std::max(c.from, c.to));
        Vec y = x;
        size_t at = 0;
        while (at < y.size()) {
          size_t n = std::min(block, y.size() - at);
          if (at < T && at + n > T) n = T - at;
          if (at == T) fir.change(h2);
          fir.process(y.data() + at, n);
          at += n;
        }
        for (size_t t = 0; t < y.size(); ++t)
          ASSERT_EQ(y[t], t < T ? before[t] : after[t])
              << c.from << " to " << c.to << " taps at " << T << ", blocks of " << block
              << ", sample " << t;
      }
    }
  }
}

// Short responses are summed directly; long ones go by frames that grow with the response.
TEST(FIR_SUITE, PicksThePathByCost) {
  EXPECT_EQ(TFIRBlock::frameFor(1), 0u);
  EXPECT_EQ(TFIRBlock::frameFor(16), 0u);
  EXPECT_EQ(TFIRBlock::frameFor(63), 0u);
  EXPECT_GT(TFIRBlock::frameFor(4096), 0u);
  size_t last = 0;
  for (size_t taps = 1; taps <= 65536; taps *= 2) {
    const size_t frame = TFIRBlock::frameFor(taps);
    EXPECT_GE(frame, last) << taps;
    if (frame) {
      EXPECT_EQ(frame & (frame - 1), 0u) << taps;  // a power of two
    }
    last = frame;
  }
  TFIRBlock fir;
  fir.start(Vec(4096, 0.001), 0.0);
  EXPECT_EQ(fir.frame(), TFIRBlock::frameFor(4096));
  fir.forceFrame(0);
  fir.change(Vec(4096, 0.002));
  EXPECT_EQ(fir.frame(), 0u);
  fir.forceFrame(100);
  fir.change(Vec(10, 0.002));
  EXPECT_EQ(fir.frame(), 128u);
}

// Each side of each boundary of the frame table: the direct path up to 223 taps, then frames of
// 64, of 128 from 352 taps, 256 from 1600, 512 from 5120, 1024 from 18432 and 2048 from 73728.
// An engine started with such a response takes that frame, and its outputs in the third frame
// (which add the part of two complete frames) are the long-double sums.
TEST(FIR_SUITE, FrameTableBoundaries) {
  const struct {
    size_t taps, frame;
  } cases[] = {{223, 0},      {224, 64},     {351, 64},      {352, 128},      {1599, 128},
               {1600, 256},   {5119, 256},   {5120, 512},    {18431, 512},    {18432, 1024},
               {73727, 1024}, {73728, 2048}, {300000, 2048}};
  std::mt19937 rng(31);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.taps) + " taps");
    EXPECT_EQ(TFIRBlock::frameFor(c.taps), c.frame);
    const Vec h = decaying(c.taps, rng);
    const size_t tail = 40, n = 2 * std::max<size_t>(c.frame, 64) + tail;
    const Vec x = gauss(n, rng, 0.2);
    TFIRBlock fir;
    fir.start(h, x[0]);
    EXPECT_EQ(fir.frame(), c.frame);
    Vec y = x;
    for (size_t at = 0; at < n; at += 77) fir.process(y.data() + at, std::min<size_t>(77, n - at));
    double err = 0.0, peak = 0.0;
    for (size_t i = n - tail; i < n; ++i) {
      long double want = 0.0L;
      for (size_t j = 0; j < c.taps; ++j)
        want += static_cast<long double>(h[j]) * (j <= i ? x[i - j] : x[0]);
      err = std::max(err, std::fabs(y[i] - static_cast<double>(want)));
      peak = std::max(peak, std::fabs(static_cast<double>(want)));
    }
    EXPECT_LE(err, 1e-13 * peak);
  }
}

// The transform against its definition in long double: the spectrum of F inputs padded with F
// zeros, and the inverse giving back 2F times the inputs (then the zeros).
TEST(FIR_SUITE, TransformMatchesItsDefinition) {
#if defined(FIR_EXPECT_LIBRARY)
  EXPECT_STREQ(TFIRTransform::library(), FIR_EXPECT_LIBRARY);  // the build's choice
#endif
  std::mt19937 rng(5);
  for (size_t frame : {2, 4, 8, 16, 32, 64, 128, 1024, 2048}) {
    SCOPED_TRACE(std::string(TFIRTransform::library()) + ", frame " + std::to_string(frame));
    const size_t n = 2 * frame, bins = TFIRTransform::bins(frame);
    std::vector<std::complex<long double> > turn(n);  // exp(-2 pi i j / n)
    for (size_t j = 0; j < n; ++j) turn[j] = std::polar(1.0L, -2.0L * 3.14159265358979323846L * j / n);
    ASSERT_GE(bins, frame + 1);
    ASSERT_EQ(bins % TFIRTransform::kAlign, 0u);
    const Vec x = gauss(frame, rng);
    TFIRTransform fft(frame);
    TFIRTransform::Buffer freq(2 * bins), padded(n), out(n);
    fft.forward(x.data(), frame, freq.data());
    std::copy(x.begin(), x.end(), padded.data());
    TFIRTransform::Buffer again(2 * bins);
    fft.forwardPadded(padded.data(), again.data());
    double peak = 0.0, err = 0.0;
    for (size_t k = 0; k <= frame; ++k) {
      std::complex<long double> want = 0.0L;
      for (size_t t = 0; t < frame; ++t) want += static_cast<long double>(x[t]) * turn[k * t % n];
      peak = std::max(peak, static_cast<double>(std::abs(want)));
      err = std::max(err, std::hypot(freq[k] - static_cast<double>(want.real()),
                                     freq[bins + k] - static_cast<double>(want.imag())));
      ASSERT_EQ(freq[k], again[k]) << k;
      ASSERT_EQ(freq[bins + k], again[bins + k]) << k;
    }
    EXPECT_LE(err, 1e-13 * peak);
    for (size_t t = 0; t < frame; ++t) ASSERT_EQ(padded[t], x[t]);  // the input is kept
    fft.inverse(freq.data(), out.data());
    double back = 0.0;
    for (size_t t = 0; t < n; ++t)
      back = std::max(back, std::fabs(out[t] * fft.scale() - (t < frame ? x[t] : 0.0)));
    EXPECT_LE(back, 1e-13);
  }
}

#if defined(FIR_TEST_OWN)
// The own transform's kernels of every width the processor has (plain, AVX, AVX-512) give the
// same bits, forward and back, at every frame length it takes (the shortest ones run narrower
// forms), on spectra of every sign and size.
TEST(FIR_SUITE, OwnTransformSameBitsWithEveryKernelSet) {
  const int widest = TFIRRealFFT::widestKernels();
  std::mt19937 rng(8);
  for (size_t frame = 2; frame <= TFIRRealFFT::kMaxFrame; frame *= 2) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const size_t bins = TFIRTransform::bins(frame);
    Vec x = gauss(frame, rng);
    for (size_t i = 0; i < frame; i += 3) x[i] *= 1e-3 * static_cast<double>(i + 1);
    TFIRTransform::Buffer freq(2 * bins), out(2 * frame);
    Vec wantFreq, wantOut;
    for (int set = 0; set <= widest; ++set) {
      ASSERT_EQ(TFIRTransform::useKernels(set), set);
      TFIRTransform fft(frame);
      fft.forward(x.data(), frame, freq.data());
      const Vec f(freq.data(), freq.data() + 2 * bins);
      fft.inverse(freq.data(), out.data());
      const Vec o(out.data(), out.data() + 2 * frame);
      if (set == 0) {
        wantFreq = f;
        wantOut = o;
        continue;
      }
      EXPECT_TRUE(f == wantFreq) << "spectrum, kernel set " << set;
      EXPECT_TRUE(o == wantOut) << "inverse, kernel set " << set;
    }
    TFIRTransform::useKernels(widest);
  }
}

// The turning factors are exp(-2 pi i j / 4096) rounded to the nearest double: each within half
// an ulp of glibc's long double cosine and sine (whose own error is far below), up to a
// thousandth of an ulp where a value lies that near a tie; exact where the value is. The
// reference takes the angle as a whole number of quarter turns and a rest of at most an eighth,
// so that its long double angle keeps its relative accuracy near the zeros.
TEST(FIR_SUITE, OwnTransformTurningFactorsAreRoundedToTheNearest) {
  const long double pi = 3.14159265358979323846264338327950288L;
  const long long circle = TFIRRealFFT::kCircle, quarter = circle / 4;
  ASSERT_EQ(circle, 2 * static_cast<long long>(TFIRRealFFT::kMaxFrame));
  auto halfUlp = [](double v) {
    const double a = std::fabs(v);
    return 0.5 * (std::nextafter(a, 2.0) - a);
  };
  for (long long j = 0; j < circle; ++j) {
    double re, im;
    TFIRRealFFT::turn(static_cast<size_t>(j), re, im);
    const long long q = (j + quarter / 2) / quarter, r = j - q * quarter;  // |r| <= circle / 8
    const long double a = 2.0L * pi * static_cast<long double>(r) / circle;
    long double c = std::cos(a), s = std::sin(a);  // of the rest, then turned by q quarters
    for (long long k = 0; k < q; ++k) {
      const long double t = c;
      c = -s;
      s = t;
    }
    if (r == 0) {
      EXPECT_EQ(re, static_cast<double>(c)) << j;
      EXPECT_EQ(im, static_cast<double>(-s)) << j;
      continue;
    }
    EXPECT_LE(std::fabs(re - c), halfUlp(re) * 1.001L) << j;
    EXPECT_LE(std::fabs(im + s), halfUlp(im) * 1.001L) << j;
  }
  double re, im;
  TFIRRealFFT::turn(static_cast<size_t>(circle / 8), re, im);
  EXPECT_EQ(re, -im);  // cos and sin of pi / 4 alike
}

// Frames the own transform does not take are refused with a message that names them.
TEST(FIR_SUITE, OwnTransformRefusesOtherFrames) {
  for (size_t frame : {0, 1, 3, 96, 4096}) {
    try {
      TFIRTransform fft(frame);
      ADD_FAILURE() << "no refusal of " << frame;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "the block FIR's transform takes frames of a power of two from 2 to 2048 "
                "samples, not " + std::to_string(frame));
    }
  }
}
#endif

#if defined(FIR_TEST_FFTW)
// FFTW picks SIMD codelets by the processor it runs on, and their sums round otherwise than
// its plain ones (on x86-64 every processor has some: SSE2 at least). The engine's transform
// gives, bit for bit, what a plan without them gives, at every frame length the engine uses.
TEST(FIR_SUITE, TransformUsesNoProcessorChosenCodelets) {
  std::mt19937 rng(3);
  for (size_t frame = 8; frame <= 2048; frame *= 2) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const size_t n = 2 * frame, bins = TFIRTransform::bins(frame);
    const Vec x = gauss(frame, rng);
    TFIRTransform fft(frame);
    TFIRTransform::Buffer freq(2 * bins), back(n);
    fft.forward(x.data(), frame, freq.data());

    double* in = fftw_alloc_real(n);
    double* out = fftw_alloc_real(n);
    fftw_complex* spectrum = fftw_alloc_complex(frame + 1);
    const fftw_plan fwd = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, spectrum,
                                               FFTW_ESTIMATE | FFTW_NO_SIMD | FFTW_UNALIGNED);
    const fftw_plan inv = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, out,
                                               FFTW_ESTIMATE | FFTW_NO_SIMD | FFTW_UNALIGNED);
    ASSERT_TRUE(fwd && inv);
    std::fill(in, in + n, 0.0);
    std::copy(x.begin(), x.end(), in);
    fftw_execute(fwd);
    for (size_t k = 0; k <= frame; ++k) {
      ASSERT_EQ(freq[k], spectrum[k][0]) << "bin " << k;
      ASSERT_EQ(freq[bins + k], spectrum[k][1]) << "bin " << k;
    }
    fft.inverse(freq.data(), back.data());
    fftw_execute(inv);
    for (size_t t = 0; t < n; ++t) ASSERT_EQ(back[t], out[t]) << "output " << t;
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(in);
    fftw_free(out);
    fftw_free(spectrum);
  }
}

// A transform that FFTW makes no plan for (here one of no points) is refused as that, not as a
// lack of memory.
TEST(FIR_SUITE, UnplannedTransformIsReportedAsSuch) {
  try {
    TFIRTransform fft(0);
    ADD_FAILURE() << "no refusal";
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "refused as out of memory";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "FFTW made no plan for the real transforms of 0 points");
  }
}
#endif

// Engines in parallel threads, planning and running at once, give what each gives alone.
TEST(FIR_SUITE, InstancesInThreadsAgree) {
  std::mt19937 rng(17);
  const Vec h = decaying(700, rng);
  const Vec x = gauss(6000, rng, 0.1);
  const size_t frames[] = {16, 32, 64, 128, 256, 512};
  std::vector<Vec> alone;
  for (size_t f : frames) alone.push_back(stream(h, x, f, {333}, x[0]));
  std::vector<Vec> got(sizeof frames / sizeof frames[0]);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = stream(h, x, frames[i], {97}, x[0]); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == alone[i]) << frames[i];
}
