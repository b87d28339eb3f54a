#!/usr/bin/python3
"""Writes the Butterworth reference data of the Dsp tests with scipy.signal.butter.

Run with Debian's python3-scipy:  /usr/bin/python3 tests/dsp/ref/make_refs.py
Output: tests/dsp/ref/butterworth.txt, one block per case:
  case <kind> <order> <fs> <f1> <f2>     kind lp/hp (f1 cutoff) or bp/bs (f1 centre, f2 width)
  resp <f/fs> <re> <im>                  response at normalised frequency f/fs
  pole <re> <im>                         digital poles (order as scipy gives them)
  zero <re> <im>
  imp <h0> <h1> ...                      first samples of the impulse response
  end
"""
import os
import numpy as np
from scipy import signal

CASES = [
    ("lp", 1, 44100, 1000, 0),
    ("lp", 2, 44100, 2000, 0),
    ("lp", 3, 48000, 5000, 0),
    ("lp", 4, 44100, 11025, 0),
    ("lp", 8, 1000, 10, 0),
    ("lp", 8, 1000, 1, 0),
    ("lp", 13, 96000, 30000, 0),
    ("lp", 25, 44100, 3000, 0),
    ("lp", 50, 44100, 8000, 0),
    ("hp", 1, 44100, 1000, 0),
    ("hp", 2, 44100, 200, 0),
    ("hp", 5, 48000, 20000, 0),
    ("hp", 8, 1000, 10, 0),
    ("hp", 24, 44100, 5000, 0),
    ("bp", 1, 44100, 2000, 1000),
    ("bp", 2, 44100, 5000, 2000),
    ("bp", 5, 48000, 12000, 3000),
    ("bp", 8, 1000, 20, 4),
    ("bp", 16, 44100, 8000, 4000),
    ("bs", 1, 44100, 2000, 1000),
    ("bs", 3, 44100, 15000, 2000),
    ("bs", 4, 48000, 6000, 500),
    ("bs", 12, 44100, 10000, 3000),
]

NUM_RESP = 48
NUM_IMP = 64


def design(kind, order, fs, f1, f2):
    if kind in ("lp", "hp"):
        wn = 2.0 * f1 / fs
        btype = "lowpass" if kind == "lp" else "highpass"
    else:
        wn = [2.0 * (f1 - f2 / 2.0) / fs, 2.0 * (f1 + f2 / 2.0) / fs]
        btype = "bandpass" if kind == "bp" else "bandstop"
    return signal.butter(order, wn, btype=btype, output="zpk")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = []
    for kind, order, fs, f1, f2 in CASES:
        z, p, k = design(kind, order, fs, f1, f2)
        marks = [0.0, 0.5, f1 / fs]
        if kind in ("bp", "bs"):
            marks += [(f1 - f2 / 2.0) / fs, (f1 + f2 / 2.0) / fs]
        grid = np.concatenate([np.linspace(0.0, 0.5, NUM_RESP - len(marks)), marks])
        grid = np.unique(grid)
        _, h = signal.freqz_zpk(z, p, k, worN=2 * np.pi * grid)
        sos = signal.zpk2sos(z, p, k)
        x = np.zeros(NUM_IMP)
        x[0] = 1.0
        imp = signal.sosfilt(sos, x)
        out.append("case %s %d %.17g %.17g %.17g" % (kind, order, fs, f1, f2))
        for f, v in zip(grid, h):
            out.append("resp %.17g %.17g %.17g" % (f, v.real, v.imag))
        for v in p:
            out.append("pole %.17g %.17g" % (v.real, v.imag))
        for v in z:
            out.append("zero %.17g %.17g" % (v.real, v.imag))
        out.append("imp " + " ".join("%.17g" % v for v in imp))
        out.append("end")
    with open(os.path.join(here, "butterworth.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
