#!/usr/bin/python3
"""Reference levels of the Bessel designs at the frequency AMI_DSP_FC names.

Run with Debian's python3 (scipy): /usr/bin/python3 make_bessel_fc_reference.py
Writes ../data/bessel_fc_ref.txt.

The filter stage's Bessel designs take the analog prototype normalised for delay (scipy's
norm='delay': group delay 1 s at DC) and map its 1 rad/s onto AMI_DSP_FC (the low and high
pass) or onto the band's edges (band pass and band stop) with the bilinear transform. The
level there is therefore the prototype's at 1 rad/s, which this writes for orders 1 to 10,
next to its group delay at DC as a check of the normalisation.

Lines: "ORDER DB_AT_1RAD GROUP_DELAY_AT_DC"
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


def main():
    lines = ["# order, level at 1 rad/s in dB, group delay at DC in s (scipy.signal.bessel, "
             "analog, norm='delay')"]
    for n in range(1, 11):
        b, a = signal.bessel(n, 1.0, "low", analog=True, norm="delay")
        _, h = signal.freqs(b, a, worN=[1.0])
        # Group delay at DC from the derivative of the phase of 1 / a(jw) near 0.
        w = np.array([1e-6, 2e-6])
        _, hw = signal.freqs(b, a, worN=w)
        gd = -(np.unwrap(np.angle(hw))[1] - np.unwrap(np.angle(hw))[0]) / (w[1] - w[0])
        lines.append("%d %.12f %.9f" % (n, 20 * np.log10(abs(h[0])), gd))
    with open(os.path.join(DATA, "bessel_fc_ref.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
