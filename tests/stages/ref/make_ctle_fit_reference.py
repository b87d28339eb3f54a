#!/usr/bin/python3
"""Reference data for the CTLE's frequency tables read back at their own rows.

Run with Debian's python3 (scipy): /usr/bin/python3 make_ctle_fit_reference.py
Writes into ../data:

  ctle_fit_NAME.csv
      one CTLE written as a frequency table: zeros at 1.5 and 6 GHz, poles at 3, 12 and
      25 GHz, -3 dB at 0 Hz and 15 ps of delay,
          H(f) = G K (s + z1)(s + z2) / ((s + p1)(s + p2)(s + p3)) exp(-j 2 pi f 15 ps),
      s = j 2 pi f, the zeros and poles at 2 pi times their frequency, K = prod(p) / prod(z),
      G = 10^(-3/20), from scipy.signal.freqs_zpk; the "rolled" case adds two poles at 20 GHz
      (K grows by their product), so that its response has fallen below a tenth of its peak by
      100 GHz. Each table holds the response in the four column formats of a frequency table,
      in this order: magnitude/degrees, dB/degrees, real/imaginary, magnitude/radians (columns
      1, 3, 5 and 7).
  ctle_fit_ref.txt
      "case NAME SAMPLE_INTERVALS CHECKED" with the sample intervals (s, comma-separated) the
      test runs the table at and, for each, the number of rows it checks (those from the first,
      or from 2 GHz above it when it starts above 0 Hz, up to the least of 40 GHz, 0.8 of the
      last row's frequency and 0.4 of the sampling rate), and "point NAME f mag phase": the
      closed form at every row of the table, at the frequency as the table writes it.

The cases: 401 rows every 250 MHz from 0 Hz to 100 GHz; 4 rows (0, 10, 25, 50 GHz); 8 even
rows to 50 GHz; 5 rows from 1 GHz (1, 5, 10, 25, 50 GHz); 81 rows from 20 to 40 GHz; rows every
250 MHz from 1 GHz and from 3 GHz to 100 GHz; 81 rows from 0 Hz to 20 GHz, where the response
is still near its peak; 256 rows from 0 Hz to 100 GHz, a power of two in number but mildly
uneven (row k at (k + 0.3 sin(0.7 k)) 100/255 GHz, the ends in place); the rolled response in
401 rows to 100 GHz; 2 rows (0 and 50 GHz); 16 even rows to 100 GHz, one at 40 GHz (0.4 of the
sampling rate at 10 ps); 4 even rows to 94.8 GHz, 31.6 GHz apart, between which the phase
falls by more than half a turn; and rows at random spacings (numpy's generator seeded with 36):
6 from 0 Hz to 80 GHz, 5 from 2 GHz to 60 GHz and 40 from 0 Hz to 100 GHz, the ends in place.
"""
import math
import os

import numpy as np
from scipy import signal

from make_ctle_table_reference import write_formats

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

ZEROS = [1.5e9, 6e9]  # Hz
POLES = [3e9, 12e9, 25e9]
ROLL = [20e9, 20e9]
OFST = -3.0  # dB
DELAY = 15e-12
TWO_PI = 2.0 * math.pi
ALL_TS = "5e-13,1e-12,3.125e-12,5e-12,1e-11"


def response(f, poles=POLES):
    f = np.asarray(f, dtype=float)
    z = [-TWO_PI * x for x in ZEROS]
    p = [-TWO_PI * x for x in poles]
    k = 10 ** (OFST / 20.0) * np.prod([abs(x) for x in p]) / np.prod([abs(x) for x in z])
    _, h = signal.freqs_zpk(z, p, k, worN=TWO_PI * f)
    return np.asarray(h) * np.exp(-2j * math.pi * f * DELAY)


def random_rows(rng, n, first, last):
    return np.concatenate([[first], np.sort(rng.uniform(first, last, n - 2)), [last]])


def cases():
    step = 250e6
    k = np.arange(256)
    uneven = 100e9 / 255.0 * (k + 0.3 * np.sin(0.7 * k) * ((k > 0) & (k < 255)))
    rng = np.random.default_rng(36)
    spaced = [random_rows(rng, 6, 0.0, 80e9), random_rows(rng, 5, 2e9, 60e9),
              random_rows(rng, 40, 0.0, 100e9)]
    return [
        ("dense", np.arange(401) * step, POLES, ALL_TS),
        ("rows4", np.array([0.0, 10e9, 25e9, 50e9]), POLES, ALL_TS),
        ("even8", np.arange(8) * (50e9 / 7.0), POLES, ALL_TS),
        ("rows5", np.array([1e9, 5e9, 10e9, 25e9, 50e9]), POLES, ALL_TS),
        ("band", 20e9 + np.arange(81) * step, POLES, ALL_TS),
        ("from1g", 1e9 + np.arange(397) * step, POLES, ALL_TS),
        ("from3g", 3e9 + np.arange(389) * step, POLES, ALL_TS),
        ("to20g", np.arange(81) * step, POLES, ALL_TS),
        ("uneven", uneven, POLES, ALL_TS),
        ("rolled", np.arange(401) * step, POLES + ROLL, "1e-12,5e-12"),
        ("rows2", np.array([0.0, 50e9]), POLES, ALL_TS),
        ("top16", np.arange(16) * (100e9 / 15.0), POLES, ALL_TS),
        ("wide4", np.arange(4) * (94.8e9 / 3.0), POLES, ALL_TS),
        ("random6", spaced[0], POLES, ALL_TS),
        ("random5", spaced[1], POLES, ALL_TS),
        ("random40", spaced[2], POLES, ALL_TS),
    ]


def checked(f, ts):
    """The number of rows the test compares at the sample interval ts."""
    first = f[0] + 2e9 if f[0] > 0.0 else 0.0
    top = min(40e9, 0.8 * f[-1], 0.4 / ts)
    return int(np.sum((f >= first) & (f <= top)))


def main():
    os.makedirs(DATA, exist_ok=True)
    with open(os.path.join(DATA, "ctle_fit_ref.txt"), "w") as ref:
        ref.write("# expected responses of ctle_fit_*.csv; see make_ctle_fit_reference.py\n")
        for name, f, poles, ts in cases():
            f = np.array([float("%.10g" % x) for x in f])  # as the table writes it
            h = response(f, poles)
            write_formats(os.path.join(DATA, "ctle_fit_%s.csv" % name), f, h, "H")
            mag = np.abs(h)
            ph = np.angle(h)
            counts = ",".join(str(checked(f, float(t))) for t in ts.split(","))
            ref.write("case %s %s %s\n" % (name, ts, counts))
            for i in range(len(f)):
                ref.write("point %s %.10g %.15g %.15g\n" % (name, f[i], mag[i], ph[i]))


if __name__ == "__main__":
    main()
