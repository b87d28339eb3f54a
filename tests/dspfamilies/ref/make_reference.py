#!/usr/bin/python3
"""Reference responses for the Chebyshev I/II, elliptic, Bessel and Legendre designs.

Run with Debian's python3 (scipy): /usr/bin/python3 make_reference.py
Writes responses.txt and impulses.txt beside this script.

Pole families come from scipy.signal (cheby1, cheby2, ellip, bessel with
norm='delay'), digital designs with Wn = 2 f / fs; band designs use the band
edges w1 = 2 pi fc/fs - pi bw/fs, w2 = w1 + 2 pi bw/fs, clamped to
[1e-8, pi - 1e-8], so Wn = [w1/pi, w2/pi].  The elliptic stop-band
attenuation is not a design parameter here: the selectivity xi = 5 exp(w - 1) + 1
and the order fix it through the degree equation, solved with
scipy.special.ellipk.  Shelves and Legendre designs have no scipy counterpart:
they come from closed forms (Chebyshev shelving magnitude, or for a ripple at or
above |gain| the shelf's poles and zeros with eps = e - 1, the Bessel shelf
Z(s)/P(s) with Z = P + (10^(g/20) - 1) P(0), and |H|^2 = 1/(1 + L_n(w^2)) with
L_n built in exact rational arithmetic).
"""
import math
import os
from fractions import Fraction as Fr

import numpy as np
from scipy import signal, special

HERE = os.path.dirname(os.path.abspath(__file__))
FS = 48000.0
EDGE_LO = 1e-8
EDGE_HI = 3.141592643589793


def grid(extra=()):
    f = list(np.linspace(0.0, 0.5, 41)[:-1]) + [0.4999] + list(extra)
    return sorted(set(float(x) for x in f))


def band_edges(fc, bw):
    ww = 2 * math.pi * bw / FS
    w1 = 2 * math.pi * fc / FS - ww / 2
    w2 = w1 + ww
    w1 = max(w1, EDGE_LO)
    w2 = min(w2, EDGE_HI)
    return w1, w2


def wn(kind, f1, f2=None):
    if kind in ("lp", "hp"):
        return 2 * f1 / FS
    w1, w2 = band_edges(f1, f2)
    return [w1 / math.pi, w2 / math.pi]


BTYPE = {"lp": "lowpass", "hp": "highpass", "bp": "bandpass", "bs": "bandstop"}


def zpk_response(z, p, k, freqs):
    out = []
    for f in freqs:
        zz = np.exp(2j * np.pi * f)
        h = k * np.prod(zz - z) / np.prod(zz - p) if len(p) else k
        # zpk form is in z; the library answers in z^-1, same value
        out.append(complex(h))
    return out


def elliptic_stopband(n, ripple, rolloff):
    """Stop-band attenuation that order n, ripple and selectivity xi imply."""
    xi = 5 * math.exp(rolloff - 1) + 1
    m = 1.0 / (xi * xi)
    K = special.ellipk(m)
    Kp = special.ellipk(1 - m)
    q = math.exp(-math.pi * Kp / K)
    q1 = q ** n
    # modulus from the nome (theta-function product)
    prod = 1.0
    for i in range(1, 60):
        prod *= ((1 + q1 ** (2 * i)) / (1 + q1 ** (2 * i - 1))) ** 4
    k1 = 4 * math.sqrt(q1) * prod
    eps2 = 10 ** (ripple / 10) - 1
    return 10 * math.log10(1 + eps2 / (k1 * k1))


# ---------------------------------------------------------------- closed forms
def cheb_t(n, x):
    return np.polynomial.chebyshev.chebval(x, [0] * n + [1])


def analog_freq(kind, f, p):
    """Prototype frequency (rad/s) that digital frequency f maps to."""
    t = math.tan(math.pi * f)
    if kind in ("lp", "ls"):
        return t / math.tan(math.pi * p["fc"] / FS)
    if kind in ("hp", "hs"):
        return math.tan(math.pi * p["fc"] / FS) / t if t > 0 else math.inf
    w1, w2 = band_edges(p["fc"], p["bw"])
    o1, o2 = math.tan(w1 / 2), math.tan(w2 / 2)
    o0sq, b = o1 * o2, o2 - o1
    if kind in ("bp", "bsh"):
        return abs((t * t - o0sq) / (t * b)) if t > 0 else math.inf
    return abs(t * b / (o0sq - t * t)) if o0sq != t * t else math.inf


def cheb_shelf_mag(n, gain, rip, om):
    """Equiripple shelf: |H|^2 = (G^2 + e^2 T^2) / (1 + e^2 T^2), unit gain at infinity,
    G at the shelf, Gb = G moved rip dB toward unity at the edge."""
    G = 10 ** (gain / 20)
    Gb = 10 ** ((gain - rip) / 20) if gain > 0 else 10 ** ((gain + rip) / 20)
    e2 = (G * G - Gb * Gb) / (Gb * Gb - 1)
    if math.isinf(om):
        return 1.0
    t = cheb_t(n, om)
    return math.sqrt((G * G + e2 * t * t) / (1 + e2 * t * t))


def cheb_shelf_limited_mag(n, gain, om):
    """The shelf whose ripple (stop band) is at or above |gain|: the ripple is taken as |gain|,
    so Gb = 1 and the closed form above has no e2; the prototype's eps = e - 1 instead, with
    e = 10^(-gain/20). Magnitude from its poles and zeros, unit gain at infinity."""
    e = 10 ** (-gain / 20)
    eps = e - 1
    s = math.sqrt(1 + 1 / (eps * eps))
    a = math.log((e / eps + s) ** (1 / n))
    b = math.log((1 / eps + s) ** (1 / n))
    poles, zeros = [], []
    for i in range(1, n // 2 + 1):
        th = (2 * i - 1) * math.pi / (2 * n)
        for sign in (1, -1):
            poles.append(complex(-math.sin(th) * math.sinh(a), sign * math.cos(th) * math.cosh(a)))
            zeros.append(complex(-math.sin(th) * math.sinh(b), sign * math.cos(th) * math.cosh(b)))
    if n % 2:
        poles.append(-math.sinh(a))
        zeros.append(-math.sinh(b))
    if math.isinf(om):
        return 1.0
    h = 1.0
    for p, z in zip(poles, zeros):
        h *= (1j * om - z) / (1j * om - p)
    return abs(h)


def rev_bessel(n):
    return [Fr(math.factorial(2 * n - k), 2 ** (n - k) * math.factorial(n - k) * math.factorial(k))
            for k in range(n + 1)]


def poly_at_jw(c, om):
    """Exact value of sum c_k (j om)^k as a complex float (om a float)."""
    o = Fr(om)
    re, im = Fr(0), Fr(0)
    pw = Fr(1)
    for k, ck in enumerate(c):
        term = ck * pw
        r = k % 4
        if r == 0:
            re += term
        elif r == 1:
            im += term
        elif r == 2:
            re -= term
        else:
            im -= term
        pw *= o
    return complex(float(re), float(im))


def bessel_shelf_mag(n, gain, om):
    if math.isinf(om):
        return 1.0
    c = rev_bessel(n)
    gfac = Fr(10 ** (gain / 20))
    z = list(c)
    z[0] = c[0] * gfac
    # |Z/P| in exact arithmetic up to the final division
    P = poly_at_jw(c, om)
    Z = poly_at_jw(z, om)
    return abs(Z) / abs(P)


def legendre_poly(m):
    a, b = [Fr(1)], [Fr(0), Fr(1)]
    if m == 0:
        return a
    for j in range(2, m + 1):
        c = [Fr(0)] * (j + 1)
        for i, x in enumerate(b):
            c[i + 1] += Fr(2 * j - 1, j) * x
        for i, x in enumerate(a):
            c[i] -= Fr(j - 1, j) * x
        a, b = b, c
    return b


def legendre_L(n):
    """Coefficients (ascending in x) of L_n: L_n(x) = int_{-1}^{2x-1} q(t) dt with
    q = c (sum (2i+1) P_i)^2 (times (1+t) for even n), normalised so L_n(1) = 1."""
    k = (n - 1) // 2
    if n % 2:
        idx = list(range(k + 1))
    else:
        idx = [i for i in range(k + 1) if i % 2 == k % 2]
    s = [Fr(0)] * (k + 1)
    for i in idx:
        for j, x in enumerate(legendre_poly(i)):
            s[j] += (2 * i + 1) * x
    q = [Fr(0)] * (2 * k + 1)
    for i in range(k + 1):
        for j in range(k + 1):
            q[i + j] += s[i] * s[j]
    if n % 2 == 0:
        q2 = [Fr(0)] * (len(q) + 1)
        for i, x in enumerate(q):
            q2[i] += x
            q2[i + 1] += x
        q = q2
    Q = [Fr(0)] + [x / (i + 1) for i, x in enumerate(q)]  # antiderivative in t
    w = [Fr(0)] * len(Q)
    pw = [Fr(1)]
    for x in Q:
        for j, y in enumerate(pw):
            w[j] += x * y
        nxt = [Fr(0)] * (len(pw) + 1)
        for j, y in enumerate(pw):
            nxt[j] -= y
            nxt[j + 1] += 2 * y
        pw = nxt
    w[0] = Fr(0)
    total = sum(w)  # L_n(1) before normalising
    w = [x / total for x in w]
    while len(w) > 1 and w[-1] == 0:
        w.pop()
    return w


def legendre_mag(Lc, om):
    if math.isinf(om):
        return 0.0
    x = Fr(om) ** 2
    v = Fr(0)
    for c in reversed(Lc):
        v = v * x + c
    return math.sqrt(float(1 / (1 + v)))


# ---------------------------------------------------------------- cases
cases = []  # (token, params list, mode, freqs, values)


def add_scipy(family, kind, order, fc, bw=None, extra=None):
    p = {"fc": fc, "bw": bw}
    W = wn(kind, fc, bw)
    bt = BTYPE[kind]
    if family == "cheby1":
        z, pp, k = signal.cheby1(order, extra, W, bt, output="zpk")
        tail = [extra]
    elif family == "cheby2":
        z, pp, k = signal.cheby2(order, extra, W, bt, output="zpk")
        tail = [extra]
    elif family == "ellip":
        rip, roll = extra
        rs = elliptic_stopband(order, rip, roll)
        z, pp, k = signal.ellip(order, rip, rs, W, bt, output="zpk")
        tail = [rip, roll]
    elif family == "bessel":
        z, pp, k = signal.bessel(order, W, bt, output="zpk", norm="delay")
        tail = []
    params = [FS, order, fc] + ([bw] if kind in ("bp", "bs") else []) + tail
    freqs = grid([fc / FS] if kind in ("lp", "hp") else [x / (2 * math.pi) for x in band_edges(fc, bw)])
    vals = zpk_response(z, pp, k, freqs)
    cases.append(("%s_%s" % (family, kind), params, "complex", freqs, vals))
    return z, pp, k


def main():
    orders = [1, 2, 3, 4, 5, 6, 7, 8]
    # Chebyshev I and II, elliptic and Bessel against scipy
    for n in orders + [16, 25]:
        add_scipy("cheby1", "lp", n, 0.1 * FS, extra=1.0)
        add_scipy("cheby1", "hp", n, 0.23 * FS, extra=0.5)
        add_scipy("cheby2", "lp", n, 0.1 * FS, extra=40.0)
        add_scipy("cheby2", "hp", n, 0.3 * FS, extra=48.0)
        add_scipy("bessel", "lp", n, 0.05 * FS)
        add_scipy("bessel", "hp", n, 0.2 * FS)
    for n in [1, 2, 3, 4, 6, 12]:
        add_scipy("cheby1", "bp", n, 0.2 * FS, 0.08 * FS, extra=0.25)
        add_scipy("cheby1", "bs", n, 0.3 * FS, 0.1 * FS, extra=2.0)
        add_scipy("cheby2", "bp", n, 0.2 * FS, 0.1 * FS, extra=30.0)
        add_scipy("cheby2", "bs", n, 0.1 * FS, 0.04 * FS, extra=20.0)
        add_scipy("bessel", "bp", n, 0.15 * FS, 0.05 * FS)
        add_scipy("bessel", "bs", n, 0.35 * FS, 0.1 * FS)
    # band edges clamped at the low and the high end
    add_scipy("cheby1", "bp", 3, 0.05 * FS, 0.2 * FS, extra=1.0)
    add_scipy("cheby2", "bs", 4, 0.45 * FS, 0.2 * FS, extra=40.0)
    add_scipy("bessel", "bp", 2, 0.45 * FS, 0.2 * FS)
    # high orders
    for n in [40, 50]:
        add_scipy("cheby1", "lp", n, 0.2 * FS, extra=0.1)
        add_scipy("cheby2", "hp", n, 0.2 * FS, extra=60.0)
        add_scipy("bessel", "lp", n, 0.02 * FS)
    add_scipy("bessel", "bp", 30, 0.25 * FS, 0.05 * FS)
    add_scipy("cheby1", "bs", 25, 0.25 * FS, 0.1 * FS, extra=0.5)
    # elliptic: (ripple, rolloff) pairs across the descriptor range
    for n in orders + [10, 12]:
        add_scipy("ellip", "lp", n, 0.1 * FS, extra=(0.5, 0.0))
        add_scipy("ellip", "hp", n, 0.25 * FS, extra=(1.0, 1.0))
    for n in [1, 2, 3, 4, 5, 6]:
        add_scipy("ellip", "bp", n, 0.2 * FS, 0.05 * FS, extra=(0.1, -1.0))
        add_scipy("ellip", "bs", n, 0.3 * FS, 0.1 * FS, extra=(3.0, 2.0))
    for rip, roll in [(0.01, -4.0), (0.001, 0.0), (6.0, 3.0), (12.0, 4.0), (1.0, -8.0)]:
        add_scipy("ellip", "lp", 4, 0.15 * FS, extra=(rip, roll))
        add_scipy("ellip", "lp", 5, 0.15 * FS, extra=(rip, roll))

    # Chebyshev shelves (closed form, magnitude only); ripple below |gain|
    for fam, tail in (("cheby1", [0.5, 1.0, 3.0]), ("cheby2", [0.5, 2.0, 5.0])):
        for n in [1, 2, 3, 4, 5, 8, 20]:
            for gain, rip in ((6.0, tail[1]), (-12.0, tail[2]), (18.0, tail[0])):
                for kind, p in (("ls", {"fc": 0.1 * FS}), ("hs", {"fc": 0.2 * FS}),
                                ("bsh", {"fc": 0.2 * FS, "bw": 0.05 * FS})):
                    freqs = grid()
                    vals = [cheb_shelf_mag(n, gain, rip, analog_freq(kind, f, p)) for f in freqs]
                    params = [FS, n, p["fc"]] + ([p["bw"]] if kind == "bsh" else []) + [gain, rip]
                    cases.append(("%s_%s" % (fam, kind), params, "mag", freqs, vals))
    # band shelf whose centre lies above fs/4 (normalised at DC instead of Nyquist)
    p = {"fc": 0.3 * FS, "bw": 0.05 * FS}
    freqs = grid()
    for fam in ("cheby1", "cheby2"):
        vals = [cheb_shelf_mag(4, -9.0, 1.0, analog_freq("bsh", f, p)) for f in freqs]
        cases.append(("%s_bsh" % fam, [FS, 4, p["fc"], p["bw"], -9.0, 1.0], "mag", freqs, vals))

    # Chebyshev shelves whose ripple (stop band) is at or above |gain|
    for fam, limit in (("cheby1", 12.0), ("cheby2", 48.0)):
        for n in [1, 2, 3, 4, 7]:
            for gain in (-6.0, 3.0, 12.0):
                for kind, p in (("ls", {"fc": 0.1 * FS}), ("hs", {"fc": 0.2 * FS}),
                                ("bsh", {"fc": 0.2 * FS, "bw": 0.05 * FS})):
                    freqs = grid()
                    vals = [cheb_shelf_limited_mag(n, gain, analog_freq(kind, f, p)) for f in freqs]
                    params = [FS, n, p["fc"]] + ([p["bw"]] if kind == "bsh" else []) + [gain, limit]
                    cases.append(("%s_%s" % (fam, kind), params, "mag", freqs, vals))
        freqs = grid()
        vals = [cheb_shelf_limited_mag(3, -6.0, analog_freq("ls", f, {"fc": 0.1 * FS}))
                for f in freqs]
        cases.append(("%s_ls" % fam, [FS, 3, 0.1 * FS, -6.0, 6.0], "mag", freqs, vals))

    # Bessel low shelf (closed form)
    for n in [1, 2, 3, 4, 5, 8, 20]:
        for gain in (6.0, -12.0, 24.0):
            p = {"fc": 0.1 * FS}
            freqs = grid()
            vals = [bessel_shelf_mag(n, gain, analog_freq("ls", f, p)) for f in freqs]
            cases.append(("bessel_ls", [FS, n, p["fc"], gain], "mag", freqs, vals))

    # Legendre (closed form) at every order, all four kinds at a few
    for n in range(1, 51):
        Lc = legendre_L(n)
        kinds = [("lp", {"fc": 0.1 * FS})]
        if n in (1, 2, 3, 4, 5, 7, 8, 13, 25, 50):
            kinds += [("hp", {"fc": 0.3 * FS}), ("bp", {"fc": 0.2 * FS, "bw": 0.1 * FS}),
                      ("bs", {"fc": 0.25 * FS, "bw": 0.05 * FS})]
        for kind, p in kinds:
            freqs = grid([p["fc"] / FS] if kind in ("lp", "hp")
                         else [x / (2 * math.pi) for x in band_edges(p["fc"], p["bw"])])
            vals = [legendre_mag(Lc, analog_freq(kind, f, p)) for f in freqs]
            params = [FS, n, p["fc"]] + ([p["bw"]] if kind in ("bp", "bs") else [])
            cases.append(("legendre_%s" % kind, params, "mag", freqs, vals))

    with open(os.path.join(HERE, "responses.txt"), "w") as out:
        out.write("# token nparams params... npoints mode; then f re im (mag: im unused)\n")
        for tok, params, mode, freqs, vals in cases:
            out.write("case %s %s %d %s %d\n" % (tok, mode, len(params),
                                                  " ".join(repr(float(x)) for x in params), len(freqs)))
            for f, v in zip(freqs, vals):
                v = complex(v)
                out.write("%r %r %r\n" % (f, v.real, v.imag))

    # impulse responses through second-order sections, for the state forms
    imp = []
    x = np.zeros(64)
    x[0] = 1.0
    for fam, kind, n, fc, bw, extra in (("cheby1", "lp", 5, 0.1 * FS, None, 1.0),
                                        ("cheby2", "bp", 4, 0.2 * FS, 0.05 * FS, 40.0),
                                        ("ellip", "hp", 6, 0.25 * FS, None, (0.5, 0.0)),
                                        ("bessel", "bs", 3, 0.3 * FS, 0.1 * FS, None)):
        z, pp, k = add_scipy(fam, kind, n, fc, bw, extra)
        tok, params = cases[-1][0], cases[-1][1]
        cases.pop()
        sos = signal.zpk2sos(z, pp, k)
        y = signal.sosfilt(sos, x)
        imp.append((tok, params, y))
    with open(os.path.join(HERE, "impulses.txt"), "w") as out:
        out.write("# token nparams params... nsamples; then the samples of the unit impulse response\n")
        for tok, params, y in imp:
            out.write("case %s %d %s %d\n" % (tok, len(params), " ".join(repr(float(v)) for v in params), len(y)))
            for v in y:
                out.write("%r\n" % float(v))
    # exact coefficients of L_n, rounded once, for the polynomial finder
    with open(os.path.join(HERE, "legendre_coefficients.txt"), "w") as out:
        out.write("# n, then the coefficients of L_n(x), x^0 first\n")
        for n in list(range(1, 13)) + [22, 24, 37, 50]:
            Lc = legendre_L(n)
            out.write("%d %s\n" % (n, " ".join(repr(float(c)) for c in Lc)))
    print("wrote %d response cases, %d impulse cases" % (len(cases), len(imp)))


if __name__ == "__main__":
    main()
