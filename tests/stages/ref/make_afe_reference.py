#!/usr/bin/python3
"""Reference data for the analog front end tests.

Run with Debian's python3 (scipy): /usr/bin/python3 make_afe_reference.py
Writes ../data/afe_rc_ref.txt.

The receiver network is the one-pole RC low-pass discretised backward in time,
    y[k] = (a y[k-1] + x[k]) / (a + 1),   a = R C / dt,
that is H(z) = b0 / (1 - p z^-1) with b0 = 1 / (a + 1) and p = a / (a + 1), starting
settled at the first input sample (y[-1] = x[0]). The waveforms below come from
scipy.signal.lfilter with the matching initial state; the frequency lines from
scipy.signal.freqz of the same H(z), next to the continuous RC 1 / (1 + j w R C) from
scipy.signal.freqs for the low-frequency comparison.

Lines:
  wave NAME R C DT N       then N lines "x y"
  freq NAME R C DT F MAG PHASE CMAG CPHASE   (discrete and continuous, phase in radians)
"""
import math
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


def rc_coeffs(r, c, dt):
    a = r * c / dt
    return [1.0 / (a + 1.0)], [1.0, -a / (a + 1.0)], a


def rc_wave(x, r, c, dt):
    b, den, a = rc_coeffs(r, c, dt)
    zi = [x[0] * a / (a + 1.0)]  # state that gives y[0] = x[0]
    y, _ = signal.lfilter(b, den, x, zi=zi)
    return y


def waves():
    out = []
    rng = np.random.default_rng(7)
    # A random NRZ wave of 40 bits at 16 samples per bit, levels +-0.5, starting high.
    bits = rng.integers(0, 2, 40)
    bits[0] = 1
    nrz = np.repeat(np.where(bits > 0, 0.5, -0.5), 16).astype(float)
    out.append(("nrz", 50.0, 0.2e-12, 1e-12, nrz))
    # A sum of two sines and a DC step, at another time constant.
    k = np.arange(300)
    mixed = 0.3 * np.sin(2 * math.pi * k / 37.0) + 0.1 * np.cos(2 * math.pi * k / 5.0)
    mixed[150:] += 0.25
    out.append(("mixed", 100.0, 0.5e-12, 2e-12, mixed))
    # The driver's ramp (0 to 1 in 0.25 steps, edge time 4 dt) through the network: the TX
    # response of a step when rails 0 and 1 are given.
    ramp = np.minimum(np.arange(64) * 0.25, 1.0)
    out.append(("ramp", 25.0, 0.4e-12, 1e-12, ramp))
    return out


def main():
    lines = ["# " + __doc__.splitlines()[0], "# made by tests/stages/ref/make_afe_reference.py"]
    for name, r, c, dt, x in waves():
        y = rc_wave(x, r, c, dt)
        lines.append("wave %s %.17g %.17g %.17g %d" % (name, r, c, dt, len(x)))
        for xi, yi in zip(x, y):
            lines.append("%.17g %.17g" % (xi, yi))
    for name, r, c, dt in (("f1", 50.0, 0.2e-12, 1e-12), ("f2", 200.0, 1e-12, 0.5e-12)):
        b, den, _ = rc_coeffs(r, c, dt)
        freqs = [1e8, 1e9, 5e9, 2e10, 1e11]
        w = [2 * math.pi * f * dt for f in freqs]
        _, h = signal.freqz(b, den, worN=w)
        _, hc = signal.freqs([1.0], [r * c, 1.0], worN=[2 * math.pi * f for f in freqs])
        for f, hd, hcc in zip(freqs, h, hc):
            lines.append("freq %s %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g" %
                         (name, r, c, dt, f, abs(hd), np.angle(hd), abs(hcc), np.angle(hcc)))
    os.makedirs(DATA, exist_ok=True)
    with open(os.path.join(DATA, "afe_rc_ref.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
