#include "TFIRKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "TFIRRealFFT.h"

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace KRV {

namespace {

const size_t kLanes = 16;     // outputs the plain sums (laneSumsPlain) take side by side
// The kernels read up to 15 values past the last one a sum needs.
static_assert(TFIRKernels::kSlack == 2 * kLanes, "the values after the kept input");

// The kernels below hold all the arithmetic of the outputs. Each has a plain form and, on
// x86-64, AVX and AVX-512 ones chosen once at start-up; all do the same multiplications and
// additions in the same order (no fused multiply-add: the build turns contraction off for this
// file), so the result does not depend on the choice either; the wider ones only move more
// data at a time.
#if defined(__GNUC__)
#define KRV_FIR_VECTORS 1
typedef double Pair __attribute__((vector_size(16)));
inline Pair loadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
#if defined(__x86_64__) && !defined(_WIN32)
// (Not on Windows: GCC does not align the stack for 32- and 64-byte spills there.)
#define KRV_FIR_AVX 1
typedef double Quad __attribute__((vector_size(32)));
typedef double Oct __attribute__((vector_size(64)));
#endif
#endif

// out[l] = sum over m < count of c[m] * w[m + l] for the kLanes lanes l, each summed in m
// order from 0 in its own lane: every output is the plain sum in a fixed order, only computed
// side by side, so that where a block starts or ends never changes how an output is summed (the
// direct path's wider kernels below sum in the same order). (The accumulators are written out
// one by one so that they stay in registers.)
void laneSumsPlain(const double* c, size_t count, const double* w, double* out) {
  static_assert(kLanes == 16, "16 lanes");
#if defined(KRV_FIR_VECTORS)
  const Pair zero = {0.0, 0.0};
  Pair a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero;
  for (size_t m = 0; m < count; ++m) {
    const Pair k = {c[m], c[m]};
    const double* p = w + m;
    a0 += k * loadPair(p);
    a1 += k * loadPair(p + 2);
    a2 += k * loadPair(p + 4);
    a3 += k * loadPair(p + 6);
    a4 += k * loadPair(p + 8);
    a5 += k * loadPair(p + 10);
    a6 += k * loadPair(p + 12);
    a7 += k * loadPair(p + 14);
  }
  storePair(out, a0);
  storePair(out + 2, a1);
  storePair(out + 4, a2);
  storePair(out + 6, a3);
  storePair(out + 8, a4);
  storePair(out + 10, a5);
  storePair(out + 12, a6);
  storePair(out + 14, a7);
#else
  for (size_t l = 0; l < kLanes; ++l) {
    double a = 0.0;
    for (size_t m = 0; m < count; ++m) a += c[m] * w[m + l];
    out[l] = a;
  }
#endif
}


// acc = sum over the term pairs (z, g) of z * g, bin by bin, the terms in list order; every
// spectrum holds bins complex values (bins a multiple of 8), the real parts first, then the
// imaginary ones (TFIRTransform). Each product is formed as (z.re g.re - z.im g.im,
// z.im g.re + z.re g.im), each part's two products in this order, and added to the sum so far
// (0 before the first term). Only bins 0 .. used - 1 are asked for (the padding after them is
// read by no transform); the vector forms take them in whole vectors, in chunks of four
// vectors (then one), each chunk's sums kept in registers over all the terms.
#if defined(KRV_FIR_VECTORS)
template <class V>
inline __attribute__((always_inline)) void binProducts(const double* z, const double* g,
                                                       size_t bins, V& r, V& i) {
  V zr, zi, gr, gi;
  std::memcpy(&zr, z, sizeof zr);
  std::memcpy(&zi, z + bins, sizeof zi);
  std::memcpy(&gr, g, sizeof gr);
  std::memcpy(&gi, g + bins, sizeof gi);
  r += zr * gr - zi * gi;
  i += zi * gr + zr * gi;
}

template <class V>
inline __attribute__((always_inline)) void spectralSumWith(const double* const* t, size_t count,
                                                           size_t bins, size_t used,
                                                           double* acc) {
  const size_t W = sizeof(V) / sizeof(double);
  const size_t end = (used + W - 1) / W * W;
  size_t k = 0;
  for (; k + 4 * W <= end; k += 4 * W) {
    V r0 = {}, r1 = {}, r2 = {}, r3 = {}, i0 = {}, i1 = {}, i2 = {}, i3 = {};
    for (size_t q = 0; q < count; ++q) {
      const double* z = t[2 * q] + k;
      const double* g = t[2 * q + 1] + k;
      binProducts(z, g, bins, r0, i0);
      binProducts(z + W, g + W, bins, r1, i1);
      binProducts(z + 2 * W, g + 2 * W, bins, r2, i2);
      binProducts(z + 3 * W, g + 3 * W, bins, r3, i3);
    }
    // Stored one by one: an array of them would keep the sums in memory through the loop.
    std::memcpy(acc + k, &r0, sizeof r0);
    std::memcpy(acc + k + W, &r1, sizeof r1);
    std::memcpy(acc + k + 2 * W, &r2, sizeof r2);
    std::memcpy(acc + k + 3 * W, &r3, sizeof r3);
    std::memcpy(acc + bins + k, &i0, sizeof i0);
    std::memcpy(acc + bins + k + W, &i1, sizeof i1);
    std::memcpy(acc + bins + k + 2 * W, &i2, sizeof i2);
    std::memcpy(acc + bins + k + 3 * W, &i3, sizeof i3);
  }
  for (; k < end; k += W) {
    V r = {}, i = {};
    for (size_t q = 0; q < count; ++q) binProducts(t[2 * q] + k, t[2 * q + 1] + k, bins, r, i);
    std::memcpy(acc + k, &r, sizeof r);
    std::memcpy(acc + bins + k, &i, sizeof i);
  }
}
#endif

void spectralSumPlain(const double* const* t, size_t count, size_t bins, size_t used,
                      double* acc) {
#if defined(KRV_FIR_VECTORS)
  spectralSumWith<Pair>(t, count, bins, used, acc);
#else
  for (size_t k = 0; k < used; ++k) {
    double r = 0.0, i = 0.0;
    for (size_t q = 0; q < count; ++q) {
      const double* z = t[2 * q];
      const double* g = t[2 * q + 1];
      r += z[k] * g[k] - z[bins + k] * g[bins + k];
      i += z[bins + k] * g[k] + z[k] * g[bins + k];
    }
    acc[k] = r;
    acc[bins + k] = i;
  }
#endif
}

#if defined(KRV_FIR_AVX)
__attribute__((target("avx"), flatten)) void spectralSumAvx(const double* const* t,
                                                            size_t count, size_t bins,
                                                            size_t used, double* acc) {
  spectralSumWith<Quad>(t, count, bins, used, acc);
}

#define KRV_AVX512 __attribute__((target("avx512f")))

// Every AVX-512 kernel ends by releasing the upper halves of registers 16 to 31
// (TFIRRealFFT::releaseUpperRegisters).
KRV_AVX512 inline void releaseUpperRegisters() { TFIRRealFFT::releaseUpperRegisters(); }

KRV_AVX512 __attribute__((flatten)) void spectralSumAvx512(const double* const* t, size_t count,
                                                         size_t bins, size_t used, double* acc) {
  spectralSumWith<Oct>(t, count, bins, used, acc);
  releaseUpperRegisters();
}

// The direct path's sums, many outputs at a time. Eight accumulators of eight outputs each
// (64 outputs) keep enough independent additions in flight that the adders' throughput, not
// their latency, bounds the loop on every processor with AVX-512. Each input window is loaded
// once and serves every accumulator: at window position p, accumulator b takes tap p - 8b, so
// that each output still sums its taps in order from 0; the loads of the coefficients are
// broadcasts and never split a cache line. Accumulator b is busy for p from 8b to 8b + count,
// so the first and last 8 (N - 1) positions serve fewer accumulators (the ramps below).
#define KRV_AVX512_INLINE KRV_AVX512 __attribute__((always_inline)) inline

// Accumulators lo .. hi - 1 take their taps from the windows at positions p .. end - 1.
template <int lo, int hi>
KRV_AVX512_INLINE void reuseSteps(__m512d* a, const double* c, const double* w, size_t p,
                                  size_t end) {
  for (; p < end; ++p) {
    const __m512d x = _mm512_loadu_pd(w + p);
#pragma GCC unroll 8
    for (int b = lo; b < hi; ++b)
      a[b] = _mm512_add_pd(a[b], _mm512_mul_pd(_mm512_set1_pd(c[p - 8 * b]), x));
  }
}

// The ramps need count >= 8 (N - 1): no accumulator starts after another has finished.
template <int... J>
KRV_AVX512_INLINE void rampUp(const double* c, const double* w, __m512d* a,
                              std::integer_sequence<int, J...>) {
  (reuseSteps<0, J + 1>(a, c, w, 8 * J, 8 * J + 8), ...);
  (void)a, (void)c, (void)w;  // one accumulator has no ramp
}

template <int N, int... J>
KRV_AVX512_INLINE void rampDown(const double* c, size_t count, const double* w, __m512d* a,
                                std::integer_sequence<int, J...>) {
  (reuseSteps<J + 1, N>(a, c, w, count + 8 * J, count + 8 * J + 8), ...);
  (void)a, (void)c, (void)w, (void)count;
}

template <int N>
KRV_AVX512_INLINE void reuseSums(const double* c, size_t count, const double* w, __m512d* a) {
  const auto ramp = std::make_integer_sequence<int, N - 1>();
  rampUp(c, w, a, ramp);
  reuseSteps<0, N>(a, c, w, 8 * (N - 1), count);
  rampDown<N>(c, count, w, a, ramp);
}

// 8 N outputs; the lanes of the last accumulator from `last` on are not stored.
template <int N>
KRV_AVX512 void blockSumsAvx512(const double* c, size_t count, const double* w, double* out,
                                __mmask8 last) {
  __m512d a[N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) a[b] = _mm512_setzero_pd();
  if (count >= 8 * (N - 1)) {
    reuseSums<N>(c, count, w, a);
  } else {
    // Too few taps to fill the ramps: every accumulator takes the same tap from its own window.
    for (size_t m = 0; m < count; ++m) {
      const __m512d k = _mm512_set1_pd(c[m]);
#pragma GCC unroll 8
      for (int b = 0; b < N; ++b)
        a[b] = _mm512_add_pd(a[b], _mm512_mul_pd(k, _mm512_loadu_pd(w + m + 8 * b)));
    }
  }
#pragma GCC unroll 8
  for (int b = 0; b + 1 < N; ++b) _mm512_storeu_pd(out + 8 * b, a[b]);
  _mm512_mask_storeu_pd(out + 8 * (N - 1), last, a[N - 1]);
}

// Between two groups of 64 outputs, count >= 56: while the last accumulators finish a group
// (its ramp down), the first ones already start on the next group's windows (its ramp up), so
// that all eight stay busy; accumulator J - 1 hands over at the start of step J.
template <int J>
KRV_AVX512_INLINE void handOver(__m512d* a, const double* c, size_t count, const double* w,
                                double* out) {
  const int N = 8;
  _mm512_storeu_pd(out + 8 * (J - 1), a[J - 1]);
  a[J - 1] = _mm512_setzero_pd();
  const double* next = w + 64;
  for (size_t r = 0, p = count + 8 * (J - 1), q = 8 * (J - 1); r < 8; ++r, ++p, ++q) {
    const __m512d x = _mm512_loadu_pd(w + p), y = _mm512_loadu_pd(next + q);
#pragma GCC unroll 8
    for (int b = 0; b < J; ++b)
      a[b] = _mm512_add_pd(a[b], _mm512_mul_pd(_mm512_set1_pd(c[q - 8 * b]), y));
#pragma GCC unroll 8
    for (int b = J; b < N; ++b)
      a[b] = _mm512_add_pd(a[b], _mm512_mul_pd(_mm512_set1_pd(c[p - 8 * b]), x));
  }
}

template <int... J>
KRV_AVX512_INLINE void handOvers(__m512d* a, const double* c, size_t count, const double* w,
                                 double* out, std::integer_sequence<int, J...>) {
  (handOver<J + 1>(a, c, count, w, out), ...);
}

// The whole groups of 64 of n outputs one after another, count >= 56; returns how many outputs
// that is.
KRV_AVX512 size_t groupSumsAvx512(const double* c, size_t count, const double* w, double* out,
                                  size_t n) {
  const int N = 8;
  const auto ramp = std::make_integer_sequence<int, N - 1>();
  __m512d a[N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) a[b] = _mm512_setzero_pd();
  rampUp(c, w, a, ramp);
  size_t i = 0;
  for (;; i += 64) {
    reuseSteps<0, N>(a, c, w + i, 8 * (N - 1), count);
    if (i + 128 > n) break;
    handOvers(a, c, count, w + i, out + i, ramp);
    _mm512_storeu_pd(out + i + 8 * (N - 1), a[N - 1]);
    a[N - 1] = _mm512_setzero_pd();
  }
  rampDown<N>(c, count, w + i, a, ramp);
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) _mm512_storeu_pd(out + i + 8 * b, a[b]);
  return i + 64;
}

// The last `left` (below 64) outputs.
KRV_AVX512 void tailSumsAvx512(const double* c, size_t count, const double* w, double* out,
                               size_t left) {
  const __mmask8 last = static_cast<__mmask8>(0xff >> ((8 - left % 8) % 8));
  switch ((left + 7) / 8) {
    case 1: blockSumsAvx512<1>(c, count, w, out, last); break;
    case 2: blockSumsAvx512<2>(c, count, w, out, last); break;
    case 3: blockSumsAvx512<3>(c, count, w, out, last); break;
    case 4: blockSumsAvx512<4>(c, count, w, out, last); break;
    case 5: blockSumsAvx512<5>(c, count, w, out, last); break;
    case 6: blockSumsAvx512<6>(c, count, w, out, last); break;
    case 7: blockSumsAvx512<7>(c, count, w, out, last); break;
    default: blockSumsAvx512<8>(c, count, w, out, last); break;
  }
}

KRV_AVX512 void directSumsAvx512(const double* c, size_t count, const double* w, double* out,
                                 size_t n) {
  size_t i = 0;
  if (count >= 56 && n >= 64) i = groupSumsAvx512(c, count, w, out, n);
  for (; i + 64 <= n; i += 64) blockSumsAvx512<8>(c, count, w + i, out + i, 0xff);
  if (i < n) tailSumsAvx512(c, count, w + i, out + i, n - i);
  releaseUpperRegisters();
}
// The framed path's groups with the wider kernels: kOwnGroup outputs, their window base
// kOwnGroup - 1 before the group's first input.
const size_t kOwnGroup = 32;

// 8 N outputs of a group (those of the last accumulator from `last` on not stored), the far
// part added. Every accumulator's windows before kOwnGroup - 8 read only the zeros before the
// frame, whose products leave its sum at zero: all start at that window (no ramp up).
template <int N>
KRV_AVX512 void ownBlockAvx512(const double* c, size_t count, const double* w, const double* far,
                               double* out, __mmask8 last) {
  __m512d a[N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) a[b] = _mm512_setzero_pd();
  reuseSteps<0, N>(a, c, w, kOwnGroup - 8, count);
  rampDown<N>(c, count, w, a, std::make_integer_sequence<int, N - 1>());
#pragma GCC unroll 8
  for (int b = 0; b + 1 < N; ++b)
    _mm512_storeu_pd(out + 8 * b, _mm512_add_pd(a[b], _mm512_loadu_pd(far + 8 * b)));
  const __m512d f = _mm512_maskz_loadu_pd(last, far + 8 * (N - 1));
  _mm512_mask_storeu_pd(out + 8 * (N - 1), last, _mm512_add_pd(a[N - 1], f));
}

KRV_AVX512 void ownSumsAvx512(const double* c, size_t count, const double* w, const double* far,
                              double* out, size_t n) {
  const __mmask8 last = static_cast<__mmask8>(0xff >> ((8 - n % 8) % 8));
  switch ((n + 7) / 8) {
    case 1: ownBlockAvx512<1>(c, count, w, far, out, last); break;
    case 2: ownBlockAvx512<2>(c, count, w, far, out, last); break;
    case 3: ownBlockAvx512<3>(c, count, w, far, out, last); break;
    default: ownBlockAvx512<4>(c, count, w, far, out, last); break;
  }
  releaseUpperRegisters();
}
#undef KRV_AVX512_INLINE

// The same with AVX's 16 registers: eight accumulators of four outputs (32 outputs).
#define KRV_AVX_INLINE __attribute__((target("avx"), always_inline)) inline

template <int lo, int hi>
KRV_AVX_INLINE void reuseStepsAvx(__m256d* a, const double* c, const double* w, size_t p,
                                  size_t end) {
  for (; p < end; ++p) {
    const __m256d x = _mm256_loadu_pd(w + p);
#pragma GCC unroll 8
    for (int b = lo; b < hi; ++b)
      a[b] = _mm256_add_pd(a[b], _mm256_mul_pd(_mm256_broadcast_sd(c + p - 4 * b), x));
  }
}

template <int N, int... J>
KRV_AVX_INLINE void reuseSumsAvx(const double* c, size_t count, const double* w, __m256d* a,
                                 std::integer_sequence<int, J...>) {
  (reuseStepsAvx<0, J + 1>(a, c, w, 4 * J, 4 * J + 4), ...);
  reuseStepsAvx<0, N>(a, c, w, 4 * (N - 1), count);
  (reuseStepsAvx<J + 1, N>(a, c, w, count + 4 * J, count + 4 * J + 4), ...);
}

// 4 N outputs into out.
template <int N>
__attribute__((target("avx"))) void blockSumsAvx(const double* c, size_t count, const double* w,
                                                 double* out) {
  __m256d a[N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) a[b] = _mm256_setzero_pd();
  if (count >= 4 * (N - 1)) {
    reuseSumsAvx<N>(c, count, w, a, std::make_integer_sequence<int, N - 1>());
  } else {
    for (size_t m = 0; m < count; ++m) {
      const __m256d k = _mm256_broadcast_sd(c + m);
#pragma GCC unroll 8
      for (int b = 0; b < N; ++b)
        a[b] = _mm256_add_pd(a[b], _mm256_mul_pd(k, _mm256_loadu_pd(w + m + 4 * b)));
    }
  }
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) _mm256_storeu_pd(out + 4 * b, a[b]);
}

__attribute__((target("avx"))) void directSumsAvx(const double* c, size_t count, const double* w,
                                                  double* out, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) blockSumsAvx<8>(c, count, w + i, out + i);
  const size_t left = n - i;
  if (left == 0) return;
  double lanes[32];
  w += i;
  switch ((left + 3) / 4) {
    case 1: blockSumsAvx<1>(c, count, w, lanes); break;
    case 2: blockSumsAvx<2>(c, count, w, lanes); break;
    case 3: blockSumsAvx<3>(c, count, w, lanes); break;
    case 4: blockSumsAvx<4>(c, count, w, lanes); break;
    case 5: blockSumsAvx<5>(c, count, w, lanes); break;
    case 6: blockSumsAvx<6>(c, count, w, lanes); break;
    case 7: blockSumsAvx<7>(c, count, w, lanes); break;
    default: blockSumsAvx<8>(c, count, w, lanes); break;
  }
  std::copy(lanes, lanes + left, out + i);
}

// Accumulators lo .. hi - 1 at steps m .. end - 1: each takes tap c[m] with its own window
// (accumulator b's at w + m + 4 b), the tap broadcast once a step. (With AVX, unlike AVX-512, a
// broadcast is an instruction of its own, which some processors run on their vector ports.)
template <int lo, int hi>
KRV_AVX_INLINE void sameTapStepsAvx(__m256d* a, const double* c, const double* w, size_t m,
                                    size_t end) {
  for (; m < end; ++m) {
    const __m256d k = _mm256_broadcast_sd(c + m);
#pragma GCC unroll 8
    for (int b = lo; b < hi; ++b)
      a[b] = _mm256_add_pd(a[b], _mm256_mul_pd(k, _mm256_loadu_pd(w + m + 4 * b)));
  }
}

// Accumulator b's windows before step kOwnGroup - 4 - 4 b read only the zeros before the frame,
// whose products leave its sum at zero: it starts there, the last one first.
template <int N, int... J>
KRV_AVX_INLINE void rampUpAvx(__m256d* a, const double* c, const double* w,
                              std::integer_sequence<int, J...>) {
  (sameTapStepsAvx<N - 1 - J, N>(a, c, w, kOwnGroup - 4 * (N - J), kOwnGroup - 4 * (N - 1 - J)),
   ...);
  (void)a, (void)c, (void)w;
}

// 4 N outputs of a group into out, the far part added to the first n: accumulator b takes the
// taps in order as the direct sums do (at window m + 4 b, tap c[m]).
template <int N>
__attribute__((target("avx"))) void ownBlockAvx(const double* c, size_t count, const double* w,
                                                const double* far, double* out, size_t n) {
  __m256d a[N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) a[b] = _mm256_setzero_pd();
  rampUpAvx<N>(a, c, w, std::make_integer_sequence<int, N - 1>());
  sameTapStepsAvx<0, N>(a, c, w, kOwnGroup - 4, count);
  if (n == 4 * N) {
#pragma GCC unroll 8
    for (int b = 0; b < N; ++b)
      _mm256_storeu_pd(out + 4 * b, _mm256_add_pd(a[b], _mm256_loadu_pd(far + 4 * b)));
    return;
  }
  double lanes[4 * N];
#pragma GCC unroll 8
  for (int b = 0; b < N; ++b) _mm256_storeu_pd(lanes + 4 * b, a[b]);
  for (size_t l = 0; l < n; ++l) out[l] = lanes[l] + far[l];
}

__attribute__((target("avx"))) void ownSumsAvx(const double* c, size_t count, const double* w,
                                               const double* far, double* out, size_t n) {
  switch ((n + 3) / 4) {
    case 1: ownBlockAvx<1>(c, count, w, far, out, n); break;
    case 2: ownBlockAvx<2>(c, count, w, far, out, n); break;
    case 3: ownBlockAvx<3>(c, count, w, far, out, n); break;
    case 4: ownBlockAvx<4>(c, count, w, far, out, n); break;
    case 5: ownBlockAvx<5>(c, count, w, far, out, n); break;
    case 6: ownBlockAvx<6>(c, count, w, far, out, n); break;
    case 7: ownBlockAvx<7>(c, count, w, far, out, n); break;
    default: ownBlockAvx<8>(c, count, w, far, out, n); break;
  }
}
#undef KRV_AVX_INLINE

#endif

// out[l] for l < n as laneSumsPlain gives each, kLanes at a time.
void directSumsPlain(const double* c, size_t count, const double* w, double* out, size_t n) {
  double lanes[kLanes];
  for (size_t i = 0; i < n; i += kLanes) {
    const size_t m = std::min(kLanes, n - i);
    laneSumsPlain(c, count, w + i, m == kLanes ? out + i : lanes);
    if (m < kLanes) std::copy(lanes, lanes + m, out + i);
  }
}

// The framed path's own-frame sums of one group of up to kLanes outputs with the complete
// earlier frames' part added: out[l] = (the sum of laneSumsPlain) + far[l], in this order.
#if defined(KRV_FIR_VECTORS)
// Accumulators lo .. 7 (lanes 2 b and 2 b + 1) at steps m .. end - 1, tap c[m] each.
template <int lo>
inline __attribute__((always_inline)) void laneSteps(Pair* a, const double* c, const double* w,
                                                     size_t m, size_t end) {
  for (; m < end; ++m) {
    const Pair k = {c[m], c[m]};
#pragma GCC unroll 8
    for (int b = lo; b < 8; ++b) a[b] += k * loadPair(w + m + 2 * b);
  }
}

// Accumulator b's windows before step kLanes - 2 - 2 b read only the zeros before the frame,
// whose products leave its sum at zero: it starts there, the last one first.
template <int... J>
inline __attribute__((always_inline)) void rampUpPlain(Pair* a, const double* c, const double* w,
                                                       std::integer_sequence<int, J...>) {
  (laneSteps<7 - J>(a, c, w, 2 * J, 2 * J + 2), ...);
}
#endif

void ownSumsPlain(const double* c, size_t count, const double* w, const double* far, double* out,
                  size_t n) {
#if defined(KRV_FIR_VECTORS)
  static_assert(kLanes == 16, "8 accumulators of 2");
  Pair a[8];
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b) a[b] = Pair{0.0, 0.0};
  rampUpPlain(a, c, w, std::make_integer_sequence<int, 7>());
  laneSteps<0>(a, c, w, kLanes - 2, count);
  if (n == kLanes) {
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) storePair(out + 2 * b, a[b] + loadPair(far + 2 * b));
    return;
  }
  double lanes[kLanes];
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b) storePair(lanes + 2 * b, a[b]);
#else
  double lanes[kLanes];
  laneSumsPlain(c, count, w, lanes);
#endif
  for (size_t l = 0; l < n; ++l) out[l] = lanes[l] + far[l];
}

const TFIRKernels::Set kSets[] = {
    {directSumsPlain, ownSumsPlain, spectralSumPlain, kLanes},
#if defined(KRV_FIR_AVX)
    {directSumsAvx, ownSumsAvx, spectralSumAvx, kOwnGroup},
    {directSumsAvx512, ownSumsAvx512, spectralSumAvx512, kOwnGroup},
#endif
};

// Static initialisers run before the run-time's own processor check: ask for it first.
int detectWidest() {
#if defined(KRV_FIR_AVX)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx")) return 1;
#endif
  return 0;
}

// The set in use; null until the first stream or switch picks the widest. Relaxed: a switch
// between sets (tests, benchmarks) changes no result.
std::atomic<const TFIRKernels::Set*> sKernels(nullptr);

}  // namespace

// Asked for on first use, so that a static initialiser elsewhere (a benchmark's) that holds
// the kernels to a set is not undone by this file's own initialisation.
int TFIRKernels::widestKernels() {
  static const int widest = detectWidest();
  return widest;
}

const TFIRKernels::Set& TFIRKernels::inUse() {
  const Set* k = sKernels.load(std::memory_order_relaxed);
  if (k) return *k;
  k = &kSets[widestKernels()];
  sKernels.store(k, std::memory_order_relaxed);
  return *k;
}

int TFIRKernels::useKernels(int wanted) {
  const int set = std::min(wanted, widestKernels());
  sKernels.store(&kSets[set], std::memory_order_relaxed);
  return set;
}

int TFIRKernels::kernelsInUse() { return static_cast<int>(&inUse() - kSets); }

double TFIRKernels::sumOf(const double* y, size_t n) {
  size_t k = 0;
  double total = 0.0;
#if defined(KRV_FIR_VECTORS)
  Pair a = {0.0, 0.0}, b = a;
  for (; k + 4 <= n; k += 4) {
    a += loadPair(y + k);
    b += loadPair(y + k + 2);
  }
  a += b;
  total = a[0] + a[1];
#endif
  for (; k < n; ++k) total += y[k];
  return total;
}

void TFIRKernels::copyIn(const double* from, size_t n, double* to) {
  size_t k = 0;
#if defined(KRV_FIR_VECTORS)
  for (; k + 4 <= n; k += 4) {
    const Pair a = loadPair(from + k), b = loadPair(from + k + 2);
    storePair(to + k, a);
    storePair(to + k + 2, b);
  }
#endif
  for (; k < n; ++k) to[k] = from[k];
}

// One pass that sums the values of each chunk: an infinity or a NaN makes the sum one too, so
// only a chunk whose sum is not finite (which large finite values can also give) is searched
// value by value.
size_t TFIRKernels::firstNonFinite(const double* x, size_t n) {
  size_t i = 0;
#if defined(KRV_FIR_VECTORS)
  const size_t kChunk = 512;
  for (; i + kChunk <= n; i += kChunk) {
    Pair a0 = loadPair(x + i), a1 = loadPair(x + i + 2);
    Pair a2 = loadPair(x + i + 4), a3 = loadPair(x + i + 6);
    for (size_t k = i + 8; k < i + kChunk; k += 8) {
      a0 += loadPair(x + k);
      a1 += loadPair(x + k + 2);
      a2 += loadPair(x + k + 4);
      a3 += loadPair(x + k + 6);
    }
    const Pair sum = (a0 + a1) + (a2 + a3);
    if (std::isfinite(sum[0]) && std::isfinite(sum[1])) continue;
    for (size_t k = i; k < i + kChunk; ++k)
      if (!std::isfinite(x[k])) return k;
  }
#endif
  for (; i < n; ++i)
    if (!std::isfinite(x[i])) return i;
  return n;
}

// From the last output to the first: an output reads only its own input and earlier ones,
// which are still there when it is written. Groups of four outputs whose inputs all lie in x
// come first (two pairs at a time: the same products and sums in each lane), then the first
// outputs, which may reach back before x.
void TFIRKernels::spacedSums(const double* taps, size_t count, size_t spacing, const double* past,
                             double* x, size_t n) {
  if (count == 0) return;
  const size_t reach = (count - 1) * spacing;
  size_t i = n;
  for (; i >= reach + 4; i -= 4) {
#if defined(KRV_FIR_VECTORS)
    Pair o01 = {0.0, 0.0}, o23 = {0.0, 0.0};
    for (size_t k = count; k-- > 0;) {
      const Pair tap = {taps[k], taps[k]};
      const double* in = x + (i - 4 - k * spacing);
      o01 += tap * loadPair(in);
      o23 += tap * loadPair(in + 2);
    }
    storePair(x + (i - 4), o01);
    storePair(x + (i - 2), o23);
#else
    double o0 = 0.0, o1 = 0.0, o2 = 0.0, o3 = 0.0;
    for (size_t k = count; k-- > 0;) {
      const double tap = taps[k];
      const double* in = x + (i - 4 - k * spacing);
      o0 += tap * in[0];
      o1 += tap * in[1];
      o2 += tap * in[2];
      o3 += tap * in[3];
    }
    x[i - 4] = o0;
    x[i - 3] = o1;
    x[i - 2] = o2;
    x[i - 1] = o3;
#endif
  }
  while (i-- > 0) {
    double out = 0.0;
    for (size_t k = count; k-- > 0;) {
      const size_t back = k * spacing;
      const double in = back <= i ? x[i - back] : (past ? past[reach + i - back] : 0.0);
      out += taps[k] * in;
    }
    x[i] = out;
  }
}

}  // namespace KRV
