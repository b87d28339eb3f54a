#!/usr/bin/python3
"""CTLE tables in every format a CTLE reads, for the runs that compare the Windows DLLs with the
Linux build (tests/win/win_host.cpp, tests/win32/ami_x86.py); small, since the x86 DLL reads them
in a CPU emulator. Run with Debian's python3 (scipy): /usr/bin/python3 make_ctle_tables.py

  ctle_formats.csv  one response (the stage tests' case B: poles 3, 12, 25 GHz, zeros 1.5 and
                    6 GHz, -3 dB) at 0 to 50 GHz in 250 MHz steps, in the four column formats of
                    a frequency table: magnitude/degrees, dB/degrees, real/imaginary,
                    magnitude/radians.
  ctle_time.csv     their case D (poles 4, 15, 30 GHz, zero 2 GHz) delayed by 20 ps as a time
                    table at 1 ps up to 600 ps: impulse taps (tap k = s((k+1)h) - s(kh), s the
                    step response from scipy.signal.step) and the step response itself.
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stages", "ref"))
import make_ctle_reference as ref  # noqa: E402  the stage tests' responses


def write_formats():
    _, poles, zeros, ofst = ref.PZ_CASES[1]
    f = np.arange(0, 201) * 250e6
    h = ref.h_pz(poles, zeros, ofst, f)
    h[0] = 10 ** (ofst / 20.0)
    mag, ph = np.abs(h), np.angle(h)
    deg = ph * 180.0 / math.pi
    with open(os.path.join(HERE, "ctle_formats.csv"), "w") as out:
        out.write("Freq,Mag_B,Ang_B,dB_B,Ang_B,Re_B,Im_B,Ph_B,Rad_B\n")
        for i in range(len(f)):
            out.write("%.10g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g,%.12g\n"
                      % (f[i], mag[i], deg[i], 20 * math.log10(mag[i]), deg[i],
                         h[i].real, h[i].imag, mag[i], ph[i]))


def write_time():
    _, poles, zeros, ofst = ref.PZ_CASES[ref.TD_CASE]
    h = 1e-12
    t = np.round(np.arange(0, 602) * h, 18)
    s = np.zeros(len(t))
    late = t >= ref.TD_DELAY
    s[late] = ref.step_pz(poles, zeros, ofst, t[late] - ref.TD_DELAY)
    with open(os.path.join(HERE, "ctle_time.csv"), "w") as out:
        out.write("Time,Imp_D,Step_D\n")
        for k in range(len(t) - 1):
            out.write("%.10g,%.12g,%.12g\n" % (t[k], s[k + 1] - s[k], s[k]))


if __name__ == "__main__":
    write_formats()
    write_time()
