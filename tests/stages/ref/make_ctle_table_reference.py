#!/usr/bin/python3
"""Reference data for the CTLE's frequency tables that start above 0 Hz or have uneven rows.

Run with Debian's python3 (scipy): /usr/bin/python3 make_ctle_table_reference.py
Writes into ../data:

  ctle_fd_from0.csv, ctle_fd_from1g.csv, ctle_fd_from3g.csv, ctle_fd_uneven.csv
      one CTLE response, H = G K (s + z) / prod(s + p) with s = j f (f in Hz, no 2 pi), the
      zero at 10 GHz, the poles at 15, 20, 30 and 40 GHz, K = prod(p) / z, G = 10^(-2/20),
      from scipy.signal.freqs_zpk with the frequency itself as the "omega" argument; its rows
      every 100 MHz up to 100 GHz, from 0 Hz, from 1 GHz and from 3 GHz, each in the four
      column formats of a frequency table: magnitude/degrees, dB/degrees, real/imaginary,
      magnitude/radians; and in 1024 rows from 0 Hz to 100 GHz spaced unevenly, f_k = 100 GHz
      (k / 1023)^1.5, a power of two in number that is no even grid. The response falls to 3 %
      of its DC gain by the tables' top, so the cut there is small.
  ctle_fd_tables_ref.txt
      the expected response: "point TABLE f mag phase" at each of the table's own frequencies
      up to 40 GHz (the response the table states, at full precision), and
      "table TABLE f0 dc" with the response's gain at 0 Hz, G: a table from 0 Hz states it; one
      that starts at f0 > 0 does not, and the CTLE continues it below its first row.
"""
import math
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

POLES = [15.0, 20.0, 30.0, 40.0]  # GHz
ZEROS = [10.0]
OFST = -2.0  # dB
STEP = 100e6
TOP = 100e9
COMPARED = 40e9
STARTS = [("from0", 0.0), ("from1g", 1e9), ("from3g", 3e9)]
UNEVEN = 1024
PI = 3.14159265358979  # the CTLE's degrees-to-radians constant


def response(f):
    p = [-x * 1e9 for x in POLES]
    z = [-x * 1e9 for x in ZEROS]
    k = 10 ** (OFST / 20.0) * np.prod([abs(x) for x in p]) / np.prod([abs(x) for x in z])
    _, h = signal.freqs_zpk(z, p, k, worN=np.asarray(f, dtype=float))
    h = np.asarray(h)
    h[np.asarray(f) == 0.0] = 10 ** (OFST / 20.0)
    return h


def write_formats(path, f, h, tag):
    """The response h at the frequencies f as a frequency table in the four column formats:
    magnitude/degrees, dB/degrees, real/imaginary, magnitude/radians (columns 1, 3, 5, 7)."""
    mag = np.abs(h)
    ph = np.angle(h)
    deg = ph * 180.0 / PI
    with open(path, "w") as out:
        out.write("Freq,Mag_{0},Ang_{0},dB_{0},Ang_{0},Re_{0},Im_{0},Ph_{0},Rad_{0}\n".format(tag))
        for i in range(len(f)):
            out.write("%.10g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g\n"
                      % (f[i], mag[i], deg[i], 20 * math.log10(mag[i]), deg[i],
                         h[i].real, h[i].imag, mag[i], ph[i]))


def write_table(ref, name, f, f0):
    h = response(f)
    mag = np.abs(h)
    ph = np.angle(h)
    write_formats(os.path.join(DATA, "ctle_fd_%s.csv" % name), f, h, "K")
    ref.write("table %s %.10g %.15g\n" % (name, f0, response([0.0])[0].real))
    for i in range(len(f)):
        if f[i] > COMPARED:
            break
        # The frequency as the table writes it.
        ref.write("point %s %.10g %.15g %.15g\n" % (name, float("%.10g" % f[i]), mag[i], ph[i]))


def main():
    os.makedirs(DATA, exist_ok=True)
    grid = np.arange(0, int(round(TOP / STEP)) + 1) * STEP
    with open(os.path.join(DATA, "ctle_fd_tables_ref.txt"), "w") as ref:
        ref.write("# expected CTLE responses of ctle_fd_from*.csv and ctle_fd_uneven.csv; "
                  "see make_ctle_table_reference.py\n")
        for name, f0 in STARTS:
            write_table(ref, name, grid[grid >= f0], f0)
        uneven = TOP * (np.arange(UNEVEN) / (UNEVEN - 1.0)) ** 1.5
        write_table(ref, "uneven", np.array([float("%.10g" % x) for x in uneven]), 0.0)


if __name__ == "__main__":
    main()
