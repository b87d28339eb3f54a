#!/usr/bin/python3
"""Reference data for the FFE tap optimiser tests.

Writes a channel pulse table (data/ffeopt_pulse.csv) and, for several tap counts and bit
times, the least-squares taps that bring the bit-spaced pulse closest to a unit cursor
(data/ffeopt_ref.txt). The sampling follows the stage's description; the solve is numpy's
lstsq on the convolution matrix, not the normal equations the stage forms.

Run with /usr/bin/python3 (Debian's numpy) from this folder.
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

TOL = 0.001


def pulse_table():
    # Flat start, a slow rise over more than a bit, a ringing tail that settles; 7 ps steps
    # keep the table's times off the bit grids used below.
    t = np.arange(0, 286) * 7e-12
    t0 = 0.31e-9
    s = np.clip(t - t0, 0.0, None)
    v = 0.6 * (s / 160e-12) ** 4 * np.exp(-(s - 160e-12) / 40e-12)
    v += 0.05 * np.sin(2 * np.pi * s / 400e-12) * np.exp(-s / 200e-12)
    v[t <= t0] = 0.0
    return t, v


def sample(t, raw, bit):
    v = raw - raw[0]
    m = len(v)
    a = 0
    for k in range(1, m):
        if abs(v[k] - v[0]) > TOL:
            a = k
            break
    e = m - 1
    for k in range(m - 2, -1, -1):
        if abs(v[k] - v[m - 1]) > TOL:
            e = k
            break
    assert e >= a
    p = a + int(np.argmax(v[a:e + 1]))
    steps = 0
    while t[p] - steps * bit > t[a]:
        steps += 1
    tau = t[p] - steps * bit
    # Keep clear of the grid's rounding edges so that the count cannot depend on them.
    back = (t[p] - t[a]) / bit
    assert abs(back - round(back)) > 1e-6, back
    n = int(np.floor((t[e] - tau) / bit))
    assert abs((t[e] - tau) / bit - round((t[e] - tau) / bit)) > 1e-6
    x = tau + np.arange(n) * bit
    h = np.where(x < t[0], v[0], np.interp(x, t, v))
    return h


def solve(h, pre, post):
    w = pre + post + 1
    n = len(h)
    rows = w + n - 1
    H = np.zeros((rows, w))
    for j in range(w):
        H[j:j + n, j] = h
    y = np.zeros(rows)
    c = int(np.argmax(h))
    y[c + pre] = 1.0
    taps, *_ = np.linalg.lstsq(H, y, rcond=None)
    return taps


def main():
    t, v = pulse_table()
    with open(os.path.join(DATA, "ffeopt_pulse.csv"), "w") as f:
        f.write("time,pulse\n")
        for ti, vi in zip(t, v):
            f.write("%.17g,%.17g\n" % (ti, vi))

    cases = [(100e-12, 0, 0, False), (100e-12, 1, 2, False), (100e-12, 2, 4, False),
             (100e-12, 1, 2, True), (100e-12, 3, 0, False), (100e-12, 0, 3, False),
             (80e-12, 1, 3, False), (80e-12, 2, 2, True)]
    with open(os.path.join(DATA, "ffeopt_ref.txt"), "w") as f:
        f.write("# bit_time pre post norm taps...\n")
        for bit, pre, post, norm in cases:
            taps = solve(sample(t, v, bit), pre, post)
            if norm:
                taps = taps / np.sum(np.abs(taps))
            f.write("%.17g %d %d %d %s\n" % (bit, pre, post, int(norm),
                                             " ".join("%.17g" % x for x in taps)))


if __name__ == "__main__":
    main()
