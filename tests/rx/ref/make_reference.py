#!/usr/bin/python3
"""Reference data for the receiver model's peaking filter, made with numpy/scipy.

For each row of peaking_filter_table.tsv (dx/dt = A x + b (-u), y = c x, b = (1, 0, 0, 0)):
  dc_gain_and_limit.txt  row, DC gain c A^-1 b, and the largest sample interval for which the
                         three-stage third-order explicit step is stable (|R(h lambda)| <= 1 for
                         every eigenvalue of A, R(z) = 1 + z + z^2/2 + z^3/6), by a dense scan;
  zoh_row<r>.txt         the exact response to a piecewise-constant input (changes on a 8 ps
                         grid), from the zero-order-hold discretisation with scipy's expm, one
                         line per 8 ps: time, input, output.

Run with /usr/bin/python3 (Debian's python3-scipy) from this folder.
"""
import os
import numpy as np
from scipy.linalg import expm

HERE = os.path.dirname(os.path.abspath(__file__))
GRID = 8e-12          # reference time step
BIT = 96e-12          # input bit length: 12 grid steps
BITS = [1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1]
ZOH_ROWS = [0, 12, 25]


def load_rows():
    rows = []
    with open(os.path.join(HERE, "peaking_filter_table.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            v = [float(x) for x in line.split("\t")]
            a00, a10, a01, a21, a22, a23, a32 = v[1:8]
            A = np.zeros((4, 4))
            A[0, 0], A[0, 1], A[1, 0] = a00, a01, a10
            A[2, 0], A[2, 1], A[2, 2], A[2, 3] = 1.0, a21, a22, a23
            A[3, 2] = a32
            rows.append((int(v[0]), A, np.array(v[8:12])))
    return rows


def stability_limit(A):
    lam = np.linalg.eigvals(A)
    h = np.linspace(1e-15, 1e-10, 400001)       # 0.25 fs resolution
    z = np.outer(h, lam)
    amp = np.abs(1 + z + z**2 / 2 + z**3 / 6).max(axis=1)
    bad = np.nonzero(amp > 1.0)[0]
    return h[bad[0] - 1]


def zoh_response(A, c):
    b = np.array([1.0, 0, 0, 0])
    M = np.zeros((5, 5))
    M[:4, :4] = A
    M[:4, 4] = -b                                 # the input enters as -u
    E = expm(M * GRID)
    Phi, Gam = E[:4, :4], E[:4, 4]
    steps = int(round(len(BITS) * BIT / GRID))
    x = np.zeros(4)
    out = []
    for k in range(steps):
        u = 0.5 if BITS[int(k * GRID / BIT + 1e-9)] else -0.5
        out.append((k * GRID, u, c @ x))
        x = Phi @ x + Gam * u
    return out


def main():
    rows = load_rows()
    b = np.array([1.0, 0, 0, 0])
    with open(os.path.join(HERE, "dc_gain_and_limit.txt"), "w") as f:
        f.write("# row dc_gain step_limit_s\n")
        for r, A, c in rows:
            f.write("%d %.17g %.17g\n" % (r, c @ np.linalg.solve(A, b), stability_limit(A)))
    for r, A, c in rows:
        if r not in ZOH_ROWS:
            continue
        with open(os.path.join(HERE, "zoh_row%d.txt" % r), "w") as f:
            f.write("# time_s input output (exact zero-order-hold response)\n")
            for t, u, y in zoh_response(A, c):
                f.write("%.17g %.17g %.17g\n" % (t, u, y))


if __name__ == "__main__":
    main()
