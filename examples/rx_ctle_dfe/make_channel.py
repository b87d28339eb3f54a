#!/usr/bin/python3
"""Makes channel.csv, the example's lossy channel: about 18 dB of loss at 5 GHz (the Nyquist
frequency of 10 Gb/s), as a copper trace with skin-effect loss (causal, (1+j)*sqrt(f)), a
two-pole roll-off for the dielectric and the package, and 0.4 ns of flight time. The impulse
response is per sample at 3.125 ps (32 samples per bit): the channel's wave is
sum_k h[k] x[n-k] (hence amihost --impulse-units sample). It is cut after 8 ns, so its taps
sum to 0.91 of the DC gain: the rest is the skin effect's slow tail."""
import os
import numpy as np

bit = 100e-12
spb = 32
dt = bit / spb
n = 1 << 16
f = np.fft.rfftfreq(n, dt)
skin = 0.75      # nepers at 1 GHz
pole = 6e9       # Hz, double
delay = 0.4e-9   # s
H = np.exp(-skin * (1 + 1j) * np.sqrt(f / 1e9)) / (1 + 1j * f / pole) ** 2
H *= np.exp(-2j * np.pi * f * delay)
h = np.fft.irfft(H, n)[: int(round(8e-9 / dt))]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "channel.csv")
with open(out, "w") as fh:
    fh.write("time,victim\n")
    for i, v in enumerate(h):
        fh.write("%.6e,%.9e\n" % (i * dt, v))
i5 = np.argmin(abs(f - 5e9))
print("wrote %s: %d samples, loss at 5 GHz %.1f dB, taps sum %.6f" %
      (out, len(h), -20 * np.log10(abs(H[i5])), h.sum()))
