// The kernels beside the block FIR's sums: the search for the first value that is not finite
// (the model's check of every block) and the FIR of taps spaced some samples apart (the
// feed-forward equaliser's), against their definitions written out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TFIRKernels.h"

using KRV::TFIRKernels;

namespace {

typedef std::vector<double> Vec;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

size_t firstNonFiniteByScan(const double* x, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return i;
  return n;
}

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// x[i] = sum over k of taps[k] * in[i - k spacing], from the last tap to the first, the inputs
// before in[0] from past (oldest first) or zero; computed out of place.
Vec spacedByDefinition(const Vec& taps, size_t spacing, const Vec* past, const Vec& in) {
  const long reach = static_cast<long>((taps.size() - 1) * spacing);
  Vec out(in.size());
  for (long i = 0; i < static_cast<long>(in.size()); ++i) {
    double sum = 0.0;
    for (long k = static_cast<long>(taps.size()) - 1; k >= 0; --k) {
      const long at = i - k * static_cast<long>(spacing);
      const double v = at >= 0 ? in[at] : past ? (*past)[reach + at] : 0.0;
      sum += taps[k] * v;
    }
    out[i] = sum;
  }
  return out;
}

}  // namespace

// A NaN or an infinity of either sign anywhere, in sequences shorter than one of the search's
// chunks, of whole chunks and between them, and read from an address that is not 16-byte
// aligned: its index is found, and n when there is none.
TEST(TFIRKernels, FirstNonFiniteFindsEveryPlace) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  for (size_t n : {0, 1, 7, 8, 511, 512, 513, 1024, 1031, 4099}) {
    Vec base(n + 1);
    for (double& v : base) v = g(rng);
    for (size_t offset : {0, 1}) {
      const double* x = base.data() + offset;
      SCOPED_TRACE(std::to_string(n) + " values, offset " + std::to_string(offset));
      EXPECT_EQ(TFIRKernels::firstNonFinite(x, n), n);
      const size_t places[] = {0, 1, 7, 8, 255, 511, 512, 513, 1023, 1030, n - 1};
      for (size_t at : places) {
        if (at >= n) continue;
        for (double bad : {kNaN, kInf, -kInf}) {
          Vec y(x, x + n);
          y[at] = bad;
          std::vector<double> shifted(offset + n);
          std::copy(y.begin(), y.end(), shifted.begin() + offset);
          EXPECT_EQ(TFIRKernels::firstNonFinite(shifted.data() + offset, n), at)
              << bad << " at " << at;
        }
      }
    }
  }
}

// The first of several is named, whether they share a chunk or not; infinities of both signs
// in one chunk (whose sum is a NaN) are found; finite values near the largest double, whose
// sums overflow, are no finding, and a NaN after them still is.
TEST(TFIRKernels, FirstNonFiniteAmongSeveralAndAfterOverflowingSums) {
  const size_t n = 3000;
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, double>> set;
    size_t huge;  // values from here to the end are alternately +-1.7e308 (n: none)
  } cases[] = {
      {"two in one chunk", {{700, kInf}, {600, kNaN}}, n},
      {"two chunks apart", {{2900, kNaN}, {100, -kInf}}, n},
      {"both signs of infinity", {{1030, kInf}, {1031, -kInf}}, n},
      {"overflowing sums only", {}, 0},
      {"a NaN after overflowing sums", {{2555, kNaN}}, 0},
      {"an infinity among overflowing sums", {{1500, kInf}}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec x(n, 0.25);
    for (size_t i = c.huge; i < n; ++i) x[i] = i % 2 ? 1.7e308 : 1.6e308;
    for (const auto& s : c.set) x[s.first] = s.second;
    EXPECT_EQ(TFIRKernels::firstNonFinite(x.data(), n), firstNonFiniteByScan(x.data(), n));
  }
  // The overflowing sums were there: a chunk of them does not sum to a finite value.
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += 1.7e308;
  EXPECT_FALSE(std::isfinite(sum));
}

// Taps and inputs of small whole numbers, whose sums doubles hold exactly in any order: every
// output is the definition's, for one tap and several, spacings of one sample to a bit of 32,
// blocks shorter than the taps' reach, just around it and far longer, after silence and after
// given inputs.
TEST(TFIRKernels, SpacedSumsAreTheTransversalFilter) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> small(-20, 20);
  for (size_t count : {1, 2, 3, 5, 8}) {
    for (size_t spacing : {1, 2, 3, 16, 32}) {
      Vec taps(count);
      for (double& t : taps) t = small(rng);
      const size_t reach = (count - 1) * spacing;
      Vec past(reach);
      for (double& v : past) v = small(rng);
      for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), reach, reach + 3,
                       reach + 4, reach + 5, reach + 7, size_t(1000)}) {
        Vec in(n);
        for (double& v : in) v = small(rng);
        const Vec* none = nullptr;
        for (const Vec* before : {none, static_cast<const Vec*>(&past)}) {
          SCOPED_TRACE(std::to_string(count) + " taps " + std::to_string(spacing) +
                       " apart, " + std::to_string(n) + " samples, " +
                       (before ? "after given inputs" : "after silence"));
          Vec x = in;
          TFIRKernels::spacedSums(taps.data(), count, spacing, before ? before->data() : nullptr,
                                  x.data(), n);
          const Vec want = spacedByDefinition(taps, spacing, before, in);
          for (size_t i = 0; i < n; ++i) ASSERT_EQ(x[i], want[i]) << "output " << i;
        }
      }
    }
  }
}

// On any doubles every output is the sum from the last tap to the first, bit for bit, where
// the outputs are taken four at a time and where one at a time; and a stream cut into blocks,
// each with the previous inputs before it, gives the whole stream's outputs.
TEST(TFIRKernels, SpacedSumsAddFromTheLastTapWhereverTheBlocksAreCut) {
  std::mt19937 rng(17);
  std::normal_distribution<double> g;
  for (size_t count : {2, 4, 7}) {
    for (size_t spacing : {1, 5, 32}) {
      Vec taps(count);
      for (double& t : taps) t = 0.3 * g(rng);
      const size_t reach = (count - 1) * spacing;
      Vec stream(2000 + reach);
      for (double& v : stream) v = g(rng);
      const Vec past(stream.begin(), stream.begin() + static_cast<long>(reach));
      const Vec in(stream.begin() + static_cast<long>(reach), stream.end());
      const Vec want = spacedByDefinition(taps, spacing, &past, in);
      for (size_t block : {size_t(1), size_t(3), size_t(4), reach + 4, size_t(333), in.size()}) {
        SCOPED_TRACE(std::to_string(count) + " taps " + std::to_string(spacing) +
                     " apart, blocks of " + std::to_string(block));
        Vec x = in;
        for (size_t at = 0; at < x.size(); at += block) {
          const size_t m = std::min(block, x.size() - at);
          // The inputs before this block, as they were before it was filtered in place.
          const Vec before(stream.begin() + static_cast<long>(at),
                           stream.begin() + static_cast<long>(at + reach));
          TFIRKernels::spacedSums(taps.data(), count, spacing, before.data(), x.data() + at, m);
        }
        for (size_t i = 0; i < x.size(); ++i)
          ASSERT_EQ(bitsOf(x[i]), bitsOf(want[i])) << "output " << i;
      }
    }
  }
}

// No taps: the samples are left as they are.
TEST(TFIRKernels, SpacedSumsOfNoTapsLeaveTheSamples) {
  Vec x = {1.0, -2.0, 3.5, kInf, 0.0, 7.0};
  const Vec was = x;
  TFIRKernels::spacedSums(nullptr, 0, 4, nullptr, x.data(), x.size());
  EXPECT_EQ(x, was);
}
