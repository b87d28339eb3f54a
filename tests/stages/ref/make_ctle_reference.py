#!/usr/bin/python3
"""Reference data for the CTLE and adaptive CTLE tests.

Run with Debian's python3 (scipy): /usr/bin/python3 make_ctle_reference.py
Writes into ../data:

  ctle_pz_ref.txt      analytic H(f) of pole/zero sets, H = G K prod(s+z)/prod(s+p)
                       with s = j f (f in Hz, no 2 pi), poles/zeros given in GHz,
                       K = prod(p)/prod(z), G = 10^(ofst/20); from scipy.signal.freqs_zpk
                       evaluated with the frequency itself as the "omega" argument.
  ctle_peak_ref.txt    peaking-filter responses built from the factored form
                       (jw - pp/c)/((jw - pb)(jw - pp)) with pb = -2 pi BW, pp = -2 pi PEAK,
                       c = 10^(BOOST/20), normalised over the 1 MHz grid up to 1/Ts; for equal
                       poles the single pole (B - 1)/(jw - pp), B = pp/c - pp, that the
                       partial fractions give with A = -1.
  ctle_fd_formats.csv  one response (case B) in the four column formats of a frequency
                       table: magnitude/degrees, dB/degrees, real/imaginary, magnitude/radians.
  ctle_fd_adapt.csv    three filters (case B at -6, 0, +6 dB) as real/imaginary pairs.
  ctle_td_impulse.csv  case D, delayed by 20 ps, as a time table of impulse taps at 0.5 ps
                       (tap k = s((k+1)h) - s(kh), s the analytic step response from
                       scipy.signal.step); ctle_td_impulse_ts.csv the same at 1 ps.
  ctle_td_step.csv     case D step response (delayed by 20 ps) at 0.5 ps; _ts at 1 ps.
"""
import math
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

# name, poles (GHz), zeros (GHz), offset (dB)
PZ_CASES = [
    ("A", [1.0], [], 0.0),
    ("B", [3.0, 12.0, 25.0], [1.5, 6.0], -3.0),
    ("C", [8.0, 20.0], [2.0], -6.0),
    ("D", [4.0, 15.0, 30.0], [2.0], 0.0),
]

# Time tables: case D (relative degree 2, so the impulse starts smoothly), delayed by 20 ps.
TD_CASE = 3
TD_DELAY = 20e-12

# name, mode, peak (GHz), bw (GHz), boost (dB), ofst (dB), Ts (s)
PEAK_CASES = [
    ("P1", "CTLE_MODE_PASSIVE", 8.0, 12.0, 6.0, 0.0, 5e-12),
    ("P2", "CTLE_MODE_MANUAL", 5.0, 14.0, 9.0, -2.0, 5e-12),
    ("P3", "CTLE_MODE_PASSIVE", 10.0, 10.0, 4.0, 0.0, 5e-12),
]

TWO_PI = 6.28318530717958


def zpk_of(poles, zeros, ofst):
    p = [-abs(x) * 1e9 for x in poles]
    z = [-abs(x) * 1e9 for x in zeros]
    k = 10 ** (ofst / 20.0)
    k *= np.prod([abs(x) for x in p]) / np.prod([abs(x) for x in z]) if z else np.prod([abs(x) for x in p])
    return z, p, k


def h_pz(poles, zeros, ofst, f):
    z, p, k = zpk_of(poles, zeros, ofst)
    _, h = signal.freqs_zpk(z, p, k, worN=np.asarray(f, dtype=float))
    return h


def step_pz(poles, zeros, ofst, t):
    # s = j f with f in Hz is s_w / (2 pi): in the usual Laplace variable the poles and
    # zeros sit at 2 pi times their values, and the gain scales by (2 pi)^(np - nz).
    z, p, k = zpk_of(poles, zeros, ofst)
    zw = [TWO_PI * x for x in z]
    pw = [TWO_PI * x for x in p]
    kw = k * (TWO_PI ** (len(p) - len(z)))
    sysw = signal.ZerosPolesGain(zw, pw, kw)
    _, s = signal.step(sysw, T=np.asarray(t, dtype=float))
    return s


def write_pz_ref():
    f = np.arange(1, 501) * 0.1e9  # 0.1 .. 50 GHz
    with open(os.path.join(DATA, "ctle_pz_ref.txt"), "w") as out:
        out.write("# analytic H(f) for pole/zero cases; columns: case f_Hz mag_dB phase_rad\n")
        for name, poles, zeros, ofst in PZ_CASES:
            out.write("# case %s poles %s zeros %s ofst %g\n" % (name, poles, zeros, ofst))
            h = h_pz(poles, zeros, ofst, f)
            for fi, hi in zip(f, h):
                out.write("%s %.10g %.12g %.12g\n" % (name, fi, 20 * math.log10(abs(hi)), np.angle(hi)))


def write_peak_ref():
    with open(os.path.join(DATA, "ctle_peak_ref.txt"), "w") as out:
        out.write("# peaking-filter responses; columns: case f_Hz mag_dB phase_rad\n")
        out.write("# header lines 'param case mode peak bw boost ofst ts dc_dB'\n")
        for name, mode, peak, bw, boost, ofst, ts in PEAK_CASES:
            pb = -TWO_PI * bw * 1e9
            pp = -TWO_PI * peak * 1e9
            c = 10 ** (boost / 20.0)
            if pb != pp:
                zeros, poles, gain = [pp / c], [pb, pp], 1.0
            else:
                zeros, poles, gain = [], [pp], (pp / c - pp) - 1.0
            n = int(math.ceil((1.0 / ts) / 1e6))
            grid = np.arange(n) * 1e6 * TWO_PI
            _, hg = signal.freqs_zpk(zeros, poles, gain, worN=grid)
            if mode == "CTLE_MODE_PASSIVE":
                scale = 1.0 / np.max(np.abs(hg))
            else:
                scale = 10 ** (ofst / 20.0) / abs(hg[0])
            out.write("param %s %s %g %g %g %g %g %.12g\n"
                      % (name, mode, peak, bw, boost, ofst, ts, 20 * math.log10(abs(hg[0]) * scale)))
            f = np.arange(1, 401) * 0.1e9  # 0.1 .. 40 GHz
            _, h = signal.freqs_zpk(zeros, poles, gain * scale, worN=TWO_PI * f)
            for fi, hi in zip(f, h):
                out.write("%s %.10g %.12g %.12g\n" % (name, fi, 20 * math.log10(abs(hi)), np.angle(hi)))


def write_fd_tables():
    name, poles, zeros, ofst = PZ_CASES[1]
    f = np.arange(0, 1001) * 50e6  # 0 .. 50 GHz
    h = h_pz(poles, zeros, ofst, f)
    h[0] = 10 ** (ofst / 20.0)
    mag = np.abs(h)
    ph = np.angle(h)
    deg = ph * 180.0 / 3.14159265358979
    with open(os.path.join(DATA, "ctle_fd_formats.csv"), "w") as out:
        out.write("Freq,Mag_B,Ang_B,dB_B,Ang_B,Re_B,Im_B,Ph_B,Rad_B\n")
        for i in range(len(f)):
            out.write("%.10g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g\n"
                      % (f[i], mag[i], deg[i], 20 * math.log10(mag[i]), deg[i],
                         h[i].real, h[i].imag, mag[i], ph[i]))
    with open(os.path.join(DATA, "ctle_fd_adapt.csv"), "w") as out:
        out.write("Freq,Re_m6,Im_m6,Re_0,Im_0,Re_p6,Im_p6\n")
        gains = [10 ** (-6 / 20.0) / 10 ** (ofst / 20.0), 1.0 / 10 ** (ofst / 20.0),
                 10 ** (6 / 20.0) / 10 ** (ofst / 20.0)]
        for i in range(len(f)):
            cells = ["%.10g" % f[i]]
            for g in gains:
                cells.append("%.12g" % (g * h[i].real))
                cells.append("%.12g" % (g * h[i].imag))
            out.write(",".join(cells) + "\n")


def delayed_step(poles, zeros, ofst, t):
    s = np.zeros(len(t))
    late = t >= TD_DELAY
    s[late] = step_pz(poles, zeros, ofst, t[late] - TD_DELAY)
    return s


def write_td_tables():
    name, poles, zeros, ofst = PZ_CASES[TD_CASE]
    t05 = np.round(np.arange(0, 4001) * 0.5e-12, 18)  # 0 .. 2 ns
    t10 = np.round(np.arange(0, 2001) * 1e-12, 18)
    s05 = delayed_step(poles, zeros, ofst, np.append(t05, t05[-1] + 0.5e-12))
    s10 = delayed_step(poles, zeros, ofst, np.append(t10, t10[-1] + 1e-12))
    i05 = np.diff(s05)
    i10 = np.diff(s10)
    with open(os.path.join(DATA, "ctle_td_impulse.csv"), "w") as out:
        out.write("Time,Imp05\n")
        for k in range(len(t05)):
            out.write("%.10g,%.12g\n" % (t05[k], i05[k]))
    with open(os.path.join(DATA, "ctle_td_impulse_ts.csv"), "w") as out:
        out.write("Time,Imp10\n")
        for k in range(len(t10)):
            out.write("%.10g,%.12g\n" % (t10[k], i10[k]))
    with open(os.path.join(DATA, "ctle_td_step.csv"), "w") as out:
        out.write("Time,Step05\n")
        for k in range(len(t05)):
            out.write("%.10g,%.12g\n" % (t05[k], s05[k]))
    with open(os.path.join(DATA, "ctle_td_step_ts.csv"), "w") as out:
        out.write("Time,Step10\n")
        for k in range(len(t10)):
            out.write("%.10g,%.12g\n" % (t10[k], s10[k]))


if __name__ == "__main__":
    os.makedirs(DATA, exist_ok=True)
    write_pz_ref()
    write_peak_ref()
    write_fd_tables()
    write_td_tables()
