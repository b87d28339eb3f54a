#!/usr/bin/python3
"""Reference data for the CTLE's frequency tables over the whole band: between the rows, below
the first and above the last, the step response and the gain at 0 Hz.

Run with Debian's python3 (scipy): /usr/bin/python3 make_ctle_curve_reference.py
Writes into ../data:

  ctle_curve_NAME.csv
      a frequency table (magnitude, degrees) sampled from a closed form, scipy.signal.freqs_zpk
      of its poles and zeros (at 2 pi times their frequency, scaled to the stated gain at 0 Hz).
  ctle_curve_ref.txt
      "case NAME PHASELESS OVERSHOOT" for each table: PHASELESS 1 when the table's phase column
      is written as all zero (its magnitude alone), OVERSHOOT how far the closed form's step
      response rises above its final value, as a share of it (scipy.signal.step, 0 when it never
      does); then "point NAME f re im", the closed form on a grid every 62.5 MHz from 0 Hz to
      the last row (for a phaseless table the minimum-phase response, the pole-zero form without
      its delay: all its poles and zeros lie in the left half plane).

The cases:
  lowpass    one pole at 15 GHz, 0 dB, 201 rows from 0 to 50 GHz;
  ctle       zeros at 1.5 and 6 GHz, poles at 3, 12 and 25 GHz, -3 dB, 15 ps of delay, 401 rows
             from 0 to 100 GHz;
  phaseless  the same CTLE's magnitude alone in the same rows, its phase column all zero;
  inverted   the same CTLE turned over (times -1) in rows every 250 MHz from 1 GHz to 100 GHz:
             below its first row it is held at that row's gain and sign, negative at 0 Hz;
  sweep      the same CTLE without its delay measured-like: 801 log-spaced rows from 10 MHz
             to 40 GHz, 0.1 dB (rms) of noise on the magnitude and 0.01 rad on the phase
             (numpy's generator seeded with 43).
"""
import math
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
TWO_PI = 2.0 * math.pi
GRID = 62.5e6


def closed(zeros, poles, ofst_db, sign=1.0):
    z = [-TWO_PI * x for x in zeros]
    p = [-TWO_PI * x for x in poles]
    k = sign * 10 ** (ofst_db / 20.0) * np.prod([abs(x) for x in p]) / np.prod(
        [abs(x) for x in z])
    return z, p, k


def response(form, f, delay=0.0):
    z, p, k = form
    f = np.asarray(f, dtype=float)
    _, h = signal.freqs_zpk(z, p, k, worN=TWO_PI * f)
    return np.asarray(h) * np.exp(-2j * math.pi * f * delay)


def overshoot(form):
    z, p, k = form
    b, a = signal.zpk2tf(z, p, k)
    slowest = min(abs(x) for x in p)
    t = np.linspace(0.0, 40.0 / slowest, 200001)
    _, y = signal.step((b, a), T=t)
    final = k * np.prod([-x for x in z]) / np.prod([-x for x in p])
    return max(0.0, float(np.max(y / final)) - 1.0)


def write_table(path, f, h, phaseless):
    with open(path, "w") as out:
        out.write("Freq,Mag,Ang\n")
        for i in range(len(f)):
            deg = 0.0 if phaseless else math.degrees(np.angle(h[i]))
            out.write("%.10g,%.12g,%.12g\n" % (f[i], abs(h[i]), deg))


def main():
    ctle = closed([1.5e9, 6e9], [3e9, 12e9, 25e9], -3.0)
    lowpass = closed([], [15e9], 0.0)
    inverted = closed([1.5e9, 6e9], [3e9, 12e9, 25e9], -3.0, -1.0)
    step = 250e6
    rng = np.random.default_rng(43)
    sweep_f = np.logspace(math.log10(10e6), math.log10(40e9), 801)
    cases = [
        ("lowpass", lowpass, np.arange(201) * step, 0.0, False),
        ("ctle", ctle, np.arange(401) * step, 15e-12, False),
        ("phaseless", ctle, np.arange(401) * step, 15e-12, True),
        ("inverted", inverted, 1e9 + np.arange(397) * step, 15e-12, False),
        ("sweep", ctle, sweep_f, 0.0, False),
    ]
    os.makedirs(DATA, exist_ok=True)
    with open(os.path.join(DATA, "ctle_curve_ref.txt"), "w") as ref:
        ref.write("# closed forms of ctle_curve_*.csv; see make_ctle_curve_reference.py\n")
        for name, form, f, delay, phaseless in cases:
            f = np.array([float("%.10g" % x) for x in f])  # as the table writes it
            h = response(form, f, delay)
            if name == "sweep":
                noise_db = rng.normal(0.0, 0.1, len(f))
                noise_rad = rng.normal(0.0, 0.01, len(f))
                h = h * 10 ** (noise_db / 20.0) * np.exp(1j * noise_rad)
            write_table(os.path.join(DATA, "ctle_curve_%s.csv" % name), f, h, phaseless)
            ref.write("case %s %d %.6g\n" % (name, 1 if phaseless else 0, overshoot(form)))
            grid = np.arange(int(math.floor(f[-1] / GRID)) + 1) * GRID
            # Phaseless: the minimum phase of the magnitude, the form without its delay.
            g = response(form, grid, 0.0 if phaseless else delay)
            for i in range(len(grid)):
                ref.write("point %s %.10g %.15g %.15g\n" % (name, grid[i], g[i].real, g[i].imag))


if __name__ == "__main__":
    main()
