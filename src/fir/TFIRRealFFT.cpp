#include "TFIRRealFFT.h"

#include "TDoubleDouble.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace KRV {

namespace {

// ---- The turning factors ----

typedef TDoubleDouble DD;

// cos and sin of a small angle (at most pi / 4) by their Taylor series, to about 1e-32.
void taylor(const DD& a, DD& c, DD& s) {
  const DD a2 = a * a;
  DD tc(1.0), ts = a;
  c = tc;
  s = ts;
  for (int k = 1; k <= 14; ++k) {
    tc = -(tc * a2 / DD(static_cast<double>((2 * k - 1) * (2 * k))));
    ts = -(ts * a2 / DD(static_cast<double>((2 * k) * (2 * k + 1))));
    c = c + tc;
    s = s + ts;
  }
}

// cos and sin of 2 pi j / kCircle for j up to kCircle / 8, each rounded to the nearest double:
// the factor of j is that of j minus its highest bit times that of the bit, in double-double,
// the bits' own factors from their Taylor series.
struct Octant {
  static const size_t kSize = TFIRRealFFT::kCircle / 8;
  double c[kSize + 1], s[kSize + 1];

  Octant() {
    const DD pi(0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53);
    // 2 pi / kCircle is a power of two times pi: exact.
    const double unit = 2.0 / static_cast<double>(TFIRRealFFT::kCircle);
    DD bitC[16], bitS[16];
    int bits = 0;
    for (size_t b = 1; b <= kSize; b *= 2, ++bits) {
      const double f = unit * static_cast<double>(b);
      taylor(DD(pi.hi * f, pi.lo * f), bitC[bits], bitS[bits]);
    }
    std::vector<DD> cc(kSize + 1), ss(kSize + 1);
    cc[0] = DD(1.0);
    ss[0] = DD(0.0);
    for (size_t j = 1; j <= kSize; ++j) {
      int top = 0;
      while ((size_t(2) << top) <= j) ++top;
      const size_t rest = j - (size_t(1) << top);
      cc[j] = cc[rest] * bitC[top] - ss[rest] * bitS[top];
      ss[j] = ss[rest] * bitC[top] + cc[rest] * bitS[top];
    }
    for (size_t j = 0; j <= kSize; ++j) {
      c[j] = cc[j].value();
      s[j] = ss[j].value();
    }
  }
};

const Octant& octant() {
  static const Octant table;
  return table;
}

// ---- The kernels ----
//
// One template, instantiated on the scalar double and on vectors of 2, 4 and 8 doubles: each
// lane does what the scalar form does for its value. The vector forms take the values of
// neighbouring butterflies, which lie side by side, and put their results in place with
// permutations, which do no arithmetic.

#if defined(__GNUC__)
#define KRV_FFT_INLINE inline __attribute__((always_inline))
#define KRV_FFT_VECTORS 1
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairIdx __attribute__((vector_size(16)));
#if defined(__clang__)
#define KRV_SHUFFLE2(a, b, Idx, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KRV_SHUFFLE2(a, b, Idx, ...) __builtin_shuffle(a, b, Idx{__VA_ARGS__})
#endif
#if defined(__x86_64__) && !defined(_WIN32)
// (Not on Windows: GCC does not align the stack for 32- and 64-byte spills there.)
#define KRV_FFT_WIDE 1
typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadIdx __attribute__((vector_size(32)));
typedef double Oct __attribute__((vector_size(64)));
typedef long long OctIdx __attribute__((vector_size(64)));
#endif
#else
#define KRV_FFT_INLINE inline
#endif

template <class V>
struct Lanes {
  static const size_t n = sizeof(V) / sizeof(double);
};

template <class V>
KRV_FFT_INLINE void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
KRV_FFT_INLINE void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// splat: the value at x in every lane (by a shuffle: a vector built lane by lane in a function
// of the default target comes out as a load per lane).
KRV_FFT_INLINE void splat(double& v, const double* x) { v = *x; }

// zip: the lanes of a and b in chunks of S, a's first: lo the first half, hi the second.
// unzip: the even and the odd lanes of lo followed by hi. reverse: the lanes backwards.
template <size_t S>
struct Zip;

#if defined(KRV_FFT_VECTORS)
KRV_FFT_INLINE void splat(Pair& v, const double* x) {
  const Pair t = {*x};
  v = KRV_SHUFFLE2(t, t, PairIdx, 0, 0);
}
template <>
struct Zip<1> {
  static KRV_FFT_INLINE void run(const Pair& a, const Pair& b, Pair& lo, Pair& hi) {
    lo = KRV_SHUFFLE2(a, b, PairIdx, 0, 2);
    hi = KRV_SHUFFLE2(a, b, PairIdx, 1, 3);
  }
#if defined(KRV_FFT_WIDE)
  static KRV_FFT_INLINE void run(const Quad& a, const Quad& b, Quad& lo, Quad& hi) {
    lo = KRV_SHUFFLE2(a, b, QuadIdx, 0, 4, 1, 5);
    hi = KRV_SHUFFLE2(a, b, QuadIdx, 2, 6, 3, 7);
  }
  static KRV_FFT_INLINE void run(const Oct& a, const Oct& b, Oct& lo, Oct& hi) {
    lo = KRV_SHUFFLE2(a, b, OctIdx, 0, 8, 1, 9, 2, 10, 3, 11);
    hi = KRV_SHUFFLE2(a, b, OctIdx, 4, 12, 5, 13, 6, 14, 7, 15);
  }
#endif
};
KRV_FFT_INLINE void unzip(const Pair& lo, const Pair& hi, Pair& even, Pair& odd) {
  even = KRV_SHUFFLE2(lo, hi, PairIdx, 0, 2);
  odd = KRV_SHUFFLE2(lo, hi, PairIdx, 1, 3);
}
KRV_FFT_INLINE void reverse(Pair& v) { v = KRV_SHUFFLE2(v, v, PairIdx, 1, 0); }
#endif

#if defined(KRV_FFT_WIDE)
KRV_FFT_INLINE void splat(Quad& v, const double* x) {
  const Quad t = {*x};
  v = KRV_SHUFFLE2(t, t, QuadIdx, 0, 0, 0, 0);
}
KRV_FFT_INLINE void splat(Oct& v, const double* x) {
  const Oct t = {*x};
  v = KRV_SHUFFLE2(t, t, OctIdx, 0, 0, 0, 0, 0, 0, 0, 0);
}
template <>
struct Zip<2> {
  static KRV_FFT_INLINE void run(const Quad& a, const Quad& b, Quad& lo, Quad& hi) {
    lo = KRV_SHUFFLE2(a, b, QuadIdx, 0, 1, 4, 5);
    hi = KRV_SHUFFLE2(a, b, QuadIdx, 2, 3, 6, 7);
  }
  static KRV_FFT_INLINE void run(const Oct& a, const Oct& b, Oct& lo, Oct& hi) {
    lo = KRV_SHUFFLE2(a, b, OctIdx, 0, 1, 8, 9, 2, 3, 10, 11);
    hi = KRV_SHUFFLE2(a, b, OctIdx, 4, 5, 12, 13, 6, 7, 14, 15);
  }
};
template <>
struct Zip<4> {
  static KRV_FFT_INLINE void run(const Oct& a, const Oct& b, Oct& lo, Oct& hi) {
    lo = KRV_SHUFFLE2(a, b, OctIdx, 0, 1, 2, 3, 8, 9, 10, 11);
    hi = KRV_SHUFFLE2(a, b, OctIdx, 4, 5, 6, 7, 12, 13, 14, 15);
  }
};
KRV_FFT_INLINE void unzip(const Quad& lo, const Quad& hi, Quad& even, Quad& odd) {
  even = KRV_SHUFFLE2(lo, hi, QuadIdx, 0, 2, 4, 6);
  odd = KRV_SHUFFLE2(lo, hi, QuadIdx, 1, 3, 5, 7);
}
KRV_FFT_INLINE void unzip(const Oct& lo, const Oct& hi, Oct& even, Oct& odd) {
  even = KRV_SHUFFLE2(lo, hi, OctIdx, 0, 2, 4, 6, 8, 10, 12, 14);
  odd = KRV_SHUFFLE2(lo, hi, OctIdx, 1, 3, 5, 7, 9, 11, 13, 15);
}
KRV_FFT_INLINE void reverse(Quad& v) { v = KRV_SHUFFLE2(v, v, QuadIdx, 3, 2, 1, 0); }
KRV_FFT_INLINE void reverse(Oct& v) { v = KRV_SHUFFLE2(v, v, OctIdx, 7, 6, 5, 4, 3, 2, 1, 0); }
#endif

// (r, i) times (wr, wi), in this order: (r wr - i wi, r wi + i wr).
template <class V>
KRV_FFT_INLINE void rotate(V& r, V& i, const V& wr, const V& wi) {
  const V re = r * wr - i * wi;
  i = r * wi + i * wr;
  r = re;
}

// Values side by side in pairs: p[2m] = a[m], p[2m + 1] = b[m], for the lanes of a and b.
template <class V>
KRV_FFT_INLINE void putPairs(const V& a, const V& b, double* p) {
  const size_t W = Lanes<V>::n;
  if constexpr (W == 1) {
    p[0] = a;
    p[1] = b;
  } else {
    V lo, hi;
    Zip<1>::run(a, b, lo, hi);
    store(p, lo);
    store(p + W, hi);
  }
}

template <class V>
KRV_FFT_INLINE void getPairs(const double* p, V& a, V& b) {
  const size_t W = Lanes<V>::n;
  if constexpr (W == 1) {
    a = p[0];
    b = p[1];
  } else {
    V lo, hi;
    load(lo, p);
    load(hi, p + W);
    unzip(lo, hi, a, b);
  }
}

// Below, the points are split: the real parts in one array, the imaginary parts in another,
// each kStride doubles long (room for n + 1 values and for reading a vector past the last).
const size_t kExpand = 8;  // radix-4 steps of smaller strides keep a factor per butterfly

// The first step of the forward FFT, stride 1, on points whose second half is zero: point m
// (m < n / 2) is (x[2m], x[2m + 1]); y[2m] is the point, y[2m + 1] the point times W^m.
template <class V>
KRV_FFT_INLINE void firstStep(const double* x, size_t n, const double* wr, const double* wi,
                              double* yr, double* yi) {
  const size_t W = Lanes<V>::n;
  for (size_t m = 0; m < n / 2; m += W) {
    V a, b, cr, ci;
    getPairs(x + 2 * m, a, b);
    V fr, fi;
    load(fr, wr + m);
    load(fi, wi + m);
    cr = a;
    ci = b;
    rotate(cr, ci, fr, fi);
    putPairs(a, cr, yr + 2 * m);
    putPairs(b, ci, yi + 2 * m);
  }
}

// Butterflies i .. i + W - 1 of a radix-4 step of stride S < W fill y[4i .. 4i + 4W - 1] with
// o_0 .. o_3 of each p in turn, in chunks of S.
template <size_t S, class V>
KRV_FFT_INLINE void putChunks(const V& o0, const V& o1, const V& o2, const V& o3, double* y) {
  const size_t W = Lanes<V>::n;
  V a0, a1, b0, b1, lo, hi;
  Zip<S>::run(o0, o2, a0, a1);
  Zip<S>::run(o1, o3, b0, b1);
  Zip<S>::run(a0, b0, lo, hi);
  store(y, lo);
  store(y + W, hi);
  Zip<S>::run(a1, b1, lo, hi);
  store(y + 2 * W, lo);
  store(y + 3 * W, hi);
}

// One radix-4 step of stride s (4s <= n). Butterfly i (i < n / 4; i = q + s p, q < s) takes
// the points x_k = x[i + k n / 4] and writes
//   y[q + s (4p + k)] = o_k:  o_0 = t0 + t2, o_1 = (t1 - i e) W^(sp), o_2 = (t0 - t2) W^(2sp),
//   o_3 = (t1 + i e) W^(3sp),  with t0 = x0 + x2, t1 = x0 - x2, t2 = x1 + x3, e = x1 - x3;
// the last step (4s = n) has p = 0 and multiplies by nothing. S is the stride when it is
// narrower than the vector (its results are then put in place by permutations), else 0.
// The factors: six arrays (re and im of W^(sp), W^(2sp), W^(3sp)), for strides below kExpand
// of one value per butterfly (n / 4), from kExpand on of one per p (n / 4s).
template <class V, size_t S>
KRV_FFT_INLINE void radix4(const double* xr, const double* xi, double* yr, double* yi, size_t n,
                           size_t s, unsigned logS, const double* tw) {
  const size_t W = Lanes<V>::n, m = n / 4;
  const bool last = 4 * s == n, expanded = s < kExpand;
  for (size_t i = 0; i < m; i += W) {
    V ar, ai, br, bi, cr, ci, dr, di;
    load(ar, xr + i);
    load(ai, xi + i);
    load(br, xr + i + m);
    load(bi, xi + i + m);
    load(cr, xr + i + 2 * m);
    load(ci, xi + i + 2 * m);
    load(dr, xr + i + 3 * m);
    load(di, xi + i + 3 * m);
    const V t0r = ar + cr, t0i = ai + ci, t1r = ar - cr, t1i = ai - ci;
    const V t2r = br + dr, t2i = bi + di, er = br - dr, ei = bi - di;
    V o0r = t0r + t2r, o0i = t0i + t2i;
    V o1r = t1r + ei, o1i = t1i - er;
    V o2r = t0r - t2r, o2i = t0i - t2i;
    V o3r = t1r - ei, o3i = t1i + er;
    if (!last) {
      V w1r, w1i, w2r, w2i, w3r, w3i;
      if (expanded) {
        load(w1r, tw + i);
        load(w1i, tw + m + i);
        load(w2r, tw + 2 * m + i);
        load(w2i, tw + 3 * m + i);
        load(w3r, tw + 4 * m + i);
        load(w3i, tw + 5 * m + i);
      } else {
        const size_t p = i >> logS, P = m >> logS;
        splat(w1r, tw + p);
        splat(w1i, tw + P + p);
        splat(w2r, tw + 2 * P + p);
        splat(w2i, tw + 3 * P + p);
        splat(w3r, tw + 4 * P + p);
        splat(w3i, tw + 5 * P + p);
      }
      rotate(o1r, o1i, w1r, w1i);
      rotate(o2r, o2i, w2r, w2i);
      rotate(o3r, o3i, w3r, w3i);
    }
    if constexpr (S > 0) {
      putChunks<S>(o0r, o1r, o2r, o3r, yr + 4 * i);
      putChunks<S>(o0i, o1i, o2i, o3i, yi + 4 * i);
    } else {
      const size_t p = i >> logS, q = i - (p << logS), at = q + 4 * s * p;
      store(yr + at, o0r);
      store(yi + at, o0i);
      store(yr + at + s, o1r);
      store(yi + at + s, o1i);
      store(yr + at + 2 * s, o2r);
      store(yi + at + 2 * s, o2i);
      store(yr + at + 3 * s, o3r);
      store(yi + at + 3 * s, o3i);
    }
  }
}

// The last radix-2 step (stride n / 2): y[i] = x[i] + x[i + n/2], y[i + n/2] = x[i] - x[i + n/2].
template <class V>
KRV_FFT_INLINE void lastStep(const double* xr, const double* xi, double* yr, double* yi,
                             size_t n) {
  const size_t W = Lanes<V>::n, h = n / 2;
  for (size_t i = 0; i < h; i += W) {
    V ar, ai, br, bi;
    load(ar, xr + i);
    load(ai, xi + i);
    load(br, xr + i + h);
    load(bi, xi + i + h);
    store(yr + i, ar + br);
    store(yi + i, ai + bi);
    store(yr + i + h, ar - br);
    store(yi + i + h, ai - bi);
  }
}

// The radix-4 steps from stride s on and the last radix-2 step where one is left, ping-ponging
// between the two sets; returns the set that holds the result.
// kN: the number of points when it is known at compile time (0: L.n), so that every loop's
// length and every offset is a constant.
template <class V, size_t kN>
KRV_FFT_INLINE int steps(const TFIRRealFFT::Layout& L, const double* tables, double* const* re,
                         double* const* im, int cur, size_t s) {
  const size_t W = Lanes<V>::n, n = kN ? kN : L.n;
  unsigned logS = 0;
  while ((size_t(1) << logS) < s) ++logS;
#pragma GCC unroll 8
  for (; 4 * s <= n; s *= 4, logS += 2) {
    const double* tw = tables + L.stage[logS];
    const int nxt = 1 - cur;
    if (s >= W) {
      radix4<V, 0>(re[cur], im[cur], re[nxt], im[nxt], n, s, logS, tw);
    } else if constexpr (W > 1) {
      if (s == 1) {
        radix4<V, 1>(re[cur], im[cur], re[nxt], im[nxt], n, s, logS, tw);
      } else if constexpr (W > 2) {
        if (s == 2) {
          radix4<V, 2>(re[cur], im[cur], re[nxt], im[nxt], n, s, logS, tw);
        } else if constexpr (W > 4) {
          radix4<V, 4>(re[cur], im[cur], re[nxt], im[nxt], n, s, logS, tw);
        }
      }
    }
    cur = nxt;
  }
  if (2 * s == n) {
    lastStep<V>(re[cur], im[cur], re[1 - cur], im[1 - cur], n);
    cur = 1 - cur;
  }
  return cur;
}

// A vector of values at p, p + 1, ... and one of those ending at q, q - 1, ... (q - W + 1 to q,
// lanes reversed).
template <class V>
KRV_FFT_INLINE void loadBackwards(V& v, const double* q) {
  load(v, q - (Lanes<V>::n - 1));
  if constexpr (Lanes<V>::n > 1) reverse(v);
}

template <class V>
KRV_FFT_INLINE void storeBackwards(double* q, const V& value) {
  V v = value;
  if constexpr (Lanes<V>::n > 1) reverse(v);
  store(q - (Lanes<V>::n - 1), v);
}

// The split and the packing both make values k and n - k from the same two inputs, inputs k and
// n - k (input n being input 0): both in one pass over k < n / 2 (k = 0 giving value n), then
// value n / 2 alone. Op (a, b, c, d, wr, wi, x, y) makes the pair of values (x, y) from inputs
// (a, b) and (c, d) and the factor W^k = (wr, wi) of 2n points.
template <class V, size_t kN, class Op>
KRV_FFT_INLINE void mirrored(const TFIRRealFFT::Layout& L, const double* tables, const double* ar,
                             const double* ai, double* xr, double* xi) {
  const size_t W = Lanes<V>::n, n = kN ? kN : L.n;
  const double* wr = tables + L.split;
  const double* wi = tables + L.split2;
  for (size_t k = 0; k + W <= n / 2; k += W) {
    V a, b, c, d, fr, fi, gr, gi, u, v;
    load(a, ar + k);
    load(b, ai + k);
    loadBackwards(c, ar + n - k);
    loadBackwards(d, ai + n - k);
    load(fr, wr + k);
    load(fi, wi + k);
    loadBackwards(gr, wr + n - k);
    loadBackwards(gi, wi + n - k);
    Op::run(a, b, c, d, fr, fi, u, v);
    store(xr + k, u);
    store(xi + k, v);
    Op::run(c, d, a, b, gr, gi, u, v);
    storeBackwards(xr + n - k, u);
    storeBackwards(xi + n - k, v);
  }
  const size_t h = n / 2;
  Op::run(ar[h], ai[h], ar[h], ai[h], wr[h], wi[h], xr[h], xi[h]);
}

// The split of the complex spectrum Z of the packed points into the real signal's bins:
// with Z[k] = (a, b), Z[n - k] = (c, d) and W^k = (wr, wi),
//   X[k] = (0.5 ((a + c) + (wr (b + d) - wi (c - a))), 0.5 ((b - d) + (wr (c - a) + wi (b + d)))).
struct SplitBins {
  template <class V>
  static KRV_FFT_INLINE void run(const V& a, const V& b, const V& c, const V& d, const V& wr,
                                 const V& wi, V& xr, V& xi) {
    const V sr = a + c, dr = b - d, er = b + d, ei = c - a;
    xr = 0.5 * (sr + (wr * er - wi * ei));
    xi = 0.5 * (dr + (wr * ei + wi * er));
  }
};

// The packed points of the inverse, from X[k] = (a, b) and X[n - k] = (c, d):
//   Z[k] = ((a + c) - (wr (b + d) - wi (a - c)), (b - d) + (wr (a - c) + wi (b + d))),
// given with real and imaginary parts exchanged (the forward FFT of the exchanged points is the
// inverse FFT, exchanged).
struct PackPoints {
  template <class V>
  static KRV_FFT_INLINE void run(const V& a, const V& b, const V& c, const V& d, const V& wr,
                                 const V& wi, V& zi, V& zr) {
    const V dr = a - c, di = b + d;
    zr = (a + c) - (wr * di - wi * dr);
    zi = (b - d) + (wr * dr + wi * di);
  }
};

template <class V, size_t kN>
KRV_FFT_INLINE void split(const TFIRRealFFT::Layout& L, const double* tables, double* zr,
                          double* zi, double* freq) {
  const size_t n = kN ? kN : L.n;
  zr[n] = zr[0];
  zi[n] = zi[0];
  mirrored<V, kN, SplitBins>(L, tables, zr, zi, freq, freq + L.bins);
}

template <class V, size_t kN>
KRV_FFT_INLINE void pack(const TFIRRealFFT::Layout& L, const double* tables, const double* freq,
                         double* zr, double* zi) {
  mirrored<V, kN, PackPoints>(L, tables, freq, freq + L.bins, zr, zi);
}

// The inverse's outputs from its FFT's exchanged result: out[2m] = im[m], out[2m + 1] = re[m].
template <class V>
KRV_FFT_INLINE void unpack(size_t n, const double* re, const double* im, double* out) {
  const size_t W = Lanes<V>::n;
  for (size_t m = 0; m < n; m += W) {
    V r, i;
    load(r, re + m);
    load(i, im + m);
    putPairs(i, r, out + 2 * m);
  }
}

struct Work {
  double* re[2];
  double* im[2];
};

template <class V, size_t kN>
KRV_FFT_INLINE void transformOf(const TFIRRealFFT::Layout& L, const double* tables, Work& w,
                                const double* in, double* out, bool inverse) {
  const size_t n = kN ? kN : L.n;
  int cur;
  if (inverse) {
    pack<V, kN>(L, tables, in, w.re[0], w.im[0]);
    cur = steps<V, kN>(L, tables, w.re, w.im, 0, 1);
    unpack<V>(n, w.re[cur], w.im[cur], out);
  } else {
    firstStep<V>(in, n, tables + L.first, tables + L.first2, w.re[0], w.im[0]);
    cur = steps<V, kN>(L, tables, w.re, w.im, 0, 2);
    split<V, kN>(L, tables, w.re[cur], w.im[cur], out);
  }
}

// The frames of 64 and 128 (responses from 224 to 1599 taps: the CTLEs') with their lengths
// known at compile time; the others as they come.
template <class V>
KRV_FFT_INLINE void transformWith(const TFIRRealFFT::Layout& L, const double* tables, Work& w,
                                  const double* in, double* out, bool inverse) {
  if (L.n == 64) transformOf<V, 64>(L, tables, w, in, out, inverse);
  else if (L.n == 128) transformOf<V, 128>(L, tables, w, in, out, inverse);
  else transformOf<V, 0>(L, tables, w, in, out, inverse);
}

// Every step wants at least one vector of butterflies: n / 4 values. Short transforms take a
// narrower form (the same arithmetic).
template <class V>
KRV_FFT_INLINE bool fits(size_t n) {
  return n / 4 >= Lanes<V>::n;
}

#if defined(KRV_FFT_VECTORS)
typedef Pair Plain;
#else
typedef double Plain;
#endif

typedef void (*Transform)(const TFIRRealFFT::Layout&, const double*, Work&, const double*,
                          double*, bool);

void transformPlain(const TFIRRealFFT::Layout& L, const double* t, Work& w, const double* in,
                    double* out, bool inverse) {
  if (fits<Plain>(L.n)) transformWith<Plain>(L, t, w, in, out, inverse);
  else transformWith<double>(L, t, w, in, out, inverse);
}

#if defined(KRV_FFT_WIDE)
__attribute__((target("avx"), flatten)) void transformAvx(const TFIRRealFFT::Layout& L,
                                                          const double* t, Work& w,
                                                          const double* in, double* out,
                                                          bool inverse) {
  if (fits<Quad>(L.n)) transformWith<Quad>(L, t, w, in, out, inverse);
  else transformPlain(L, t, w, in, out, inverse);
}

__attribute__((target("avx512f"), flatten)) void transformAvx512(const TFIRRealFFT::Layout& L,
                                                                const double* t, Work& w,
                                                                const double* in, double* out,
                                                                bool inverse) {
  if (fits<Oct>(L.n)) transformWith<Oct>(L, t, w, in, out, inverse);
  else transformAvx(L, t, w, in, out, inverse);
  TFIRRealFFT::releaseUpperRegisters();
}
#endif

const Transform kSets[] = {
    transformPlain,
#if defined(KRV_FFT_WIDE)
    transformAvx,
    transformAvx512,
#endif
};

int detectWidest() {
#if defined(KRV_FFT_WIDE)
  __builtin_cpu_init();  // static initialisers may run before the run-time's own check
  if (__builtin_cpu_supports("avx512f")) return 2;
  if (__builtin_cpu_supports("avx")) return 1;
#endif
  return 0;
}

std::atomic<int>& kernelSet() {
  static std::atomic<int> set(TFIRRealFFT::widestKernels());
  return set;
}

size_t pad8(size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

#if defined(KRV_FFT_WIDE)
__attribute__((target("avx512f"))) void TFIRRealFFT::releaseUpperRegisters() {
#define KRV_RELEASE(r) "vmovsd %%xmm" #r ", %%xmm" #r ", %%xmm" #r "\n\t"
  __asm__ volatile(KRV_RELEASE(16) KRV_RELEASE(17) KRV_RELEASE(18) KRV_RELEASE(19)
                   KRV_RELEASE(20) KRV_RELEASE(21) KRV_RELEASE(22) KRV_RELEASE(23)
                   KRV_RELEASE(24) KRV_RELEASE(25) KRV_RELEASE(26) KRV_RELEASE(27)
                   KRV_RELEASE(28) KRV_RELEASE(29) KRV_RELEASE(30) KRV_RELEASE(31)
                   :
                   :
                   : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
                     "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
#undef KRV_RELEASE
}
#endif

int TFIRRealFFT::widestKernels() {
  static const int widest = detectWidest();
  return widest;
}

int TFIRRealFFT::useKernels(int wanted) {
  const int set = std::max(0, std::min(wanted, widestKernels()));
  kernelSet() = set;
  return set;
}

int TFIRRealFFT::kernelsInUse() { return kernelSet().load(std::memory_order_relaxed); }

void TFIRRealFFT::turn(size_t j, double& re, double& im) {
  const Octant& o = octant();
  const size_t quarter = kCircle / 4, eighth = kCircle / 8;
  j %= kCircle;
  const size_t q = j / quarter, r = j % quarter;
  // cos and sin of 2 pi r / kCircle, then turned by q quarters.
  const double c = r <= eighth ? o.c[r] : o.s[quarter - r];
  const double s = r <= eighth ? o.s[r] : o.c[quarter - r];
  double cq, sq;
  switch (q) {
    case 0: cq = c; sq = s; break;
    case 1: cq = -s; sq = c; break;
    case 2: cq = -c; sq = -s; break;
    default: cq = s; sq = -c; break;
  }
  re = cq;
  im = -sq;
}

TFIRRealFFT::TFIRRealFFT(size_t frame) : mFrame(frame) {
  if (frame < 2 || frame > kMaxFrame || (frame & (frame - 1)) != 0)
    throw std::invalid_argument("the block FIR's transform takes frames of a power of two from "
                                "2 to " + std::to_string(kMaxFrame) + " samples, not " +
                                std::to_string(frame));
  const size_t n = frame;
  Layout& L = mLayout;
  L.n = n;
  L.bins = TFIRBuffer::padded(n + 1);  // as TFIRTransform::bins
  for (size_t& s : L.stage) s = 0;
  // The tables' layout: each part starts on a multiple of 8 doubles.
  size_t at = 0;
  L.first = at;
  L.first2 = at += pad8(n / 2);
  at += pad8(n / 2);
  L.split = at;
  L.split2 = at += pad8(n + 1);
  at += pad8(n + 1);
  for (unsigned logS = 0; (size_t(4) << logS) < n; ++logS) {
    const size_t s = size_t(1) << logS;
    L.stage[logS] = at;
    at += s < kExpand ? 6 * pad8(n / 4) : pad8(6 * (n / (4 * s)));
  }
  mTables.assign(at);
  double* t = mTables.data();
  const size_t perN = kCircle / n;  // W of n points is the circle's factor perN
  for (size_t m = 0; m < n / 2; ++m) turn(m * perN, t[L.first + m], t[L.first2 + m]);
  for (size_t k = 0; k <= n; ++k) turn(k * perN / 2, t[L.split + k], t[L.split2 + k]);
  for (unsigned logS = 0; (size_t(4) << logS) < n; ++logS) {
    const size_t s = size_t(1) << logS, m = n / 4;
    double* tw = t + L.stage[logS];
    if (s < kExpand) {
      for (size_t i = 0; i < m; ++i) {
        const size_t p = i >> logS;
        for (size_t k = 1; k <= 3; ++k)
          turn(k * s * p * perN, tw[(2 * k - 2) * m + i], tw[(2 * k - 1) * m + i]);
      }
    } else {
      const size_t P = m / s;
      for (size_t p = 0; p < P; ++p)
        for (size_t k = 1; k <= 3; ++k)
          turn(k * s * p * perN, tw[(2 * k - 2) * P + p], tw[(2 * k - 1) * P + p]);
    }
  }
  mStride = pad8(n + 8);
  mWork.assign(4 * mStride);
}

void TFIRRealFFT::forward(const double* in, double* freq) {
  double* w = mWork.data();
  Work work = {{w, w + 2 * mStride}, {w + mStride, w + 3 * mStride}};
  kSets[kernelSet().load(std::memory_order_relaxed)](mLayout, mTables.data(), work, in, freq,
                                                        false);
}

void TFIRRealFFT::inverse(const double* freq, double* out) {
  double* w = mWork.data();
  Work work = {{w, w + 2 * mStride}, {w + mStride, w + 3 * mStride}};
  kSets[kernelSet().load(std::memory_order_relaxed)](mLayout, mTables.data(), work, freq, out,
                                                        true);
}

}  // namespace KRV
