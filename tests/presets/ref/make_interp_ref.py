#!/usr/bin/python3
"""Reference values for preset-table interpolation.

Reads the grid table data/grid_f.csv (PST_FREQ x PST_AMP, columns PST_GAIN and PST_TAPS) and
writes interp_ref.txt: for each target (amp, freq) the bilinear (or, on a grid line, linear)
interpolation of GAIN and TAPS made by scipy's RegularGridInterpolator. A target outside the
grid is taken at the nearest edge, which is what bracketing rows on one side only gives.

Run with /usr/bin/python3 (Debian's scipy):  /usr/bin/python3 make_interp_ref.py
"""
import csv
import os

import numpy as np
from scipy.interpolate import RegularGridInterpolator

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "data", "grid_f.csv")

# (amp, freq): inside cells, on grid lines of one axis, and beyond one end of the freq axis.
TARGETS = [
    (2.0, 15.0), (2.5, 12.0), (3.5, 30.0), (1.2, 39.0), (3.9, 10.5),
    (3.0, 30.0), (2.0, 20.0), (1.5, 40.0), (2.0, 5.0), (3.5, 55.0),
]


def main():
    with open(TABLE, newline="") as f:
        rows = list(csv.reader(f))
    head = rows[0]
    data = [dict(zip(head, r)) for r in rows[1:]]
    freqs = sorted({float(d["PST_FREQ"]) for d in data})
    amps = sorted({float(d["PST_AMP"]) for d in data})
    grids = {}
    for col in ("PST_GAIN", "PST_TAPS"):
        g = np.zeros((len(freqs), len(amps)))
        for d in data:
            g[freqs.index(float(d["PST_FREQ"])), amps.index(float(d["PST_AMP"]))] = float(d[col])
        grids[col] = RegularGridInterpolator((freqs, amps), g, method="linear")
    out = os.path.join(HERE, "interp_ref.txt")
    with open(out, "w") as f:
        f.write("# amp freq gain taps  (scipy RegularGridInterpolator, linear)\n")
        for amp, freq in TARGETS:
            p = (np.clip(freq, freqs[0], freqs[-1]), np.clip(amp, amps[0], amps[-1]))
            gain = float(grids["PST_GAIN"]([p])[0])
            taps = float(grids["PST_TAPS"]([p])[0])
            f.write("%g %g %.12g %.12g\n" % (amp, freq, gain, taps))


if __name__ == "__main__":
    main()
