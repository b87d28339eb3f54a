#!/usr/bin/env python3
"""Reads what amihost wrote for this example (getwave_out.csv and clock_times.csv in the given
folder) and tells how well the receiver did: where the DFE took its decisions (each clock time
is the time of the sample a decision used less half a unit interval, so that clock + UI/2 is
that sample), how open the eye is there before and after
equalisation, and how many decided bits differ from the PRBS-15 amihost sent."""
import csv
import math
import sys


def column(path, index):
    with open(path, newline="") as fh:
        rows = csv.reader(fh)
        next(rows)
        return [float(r[index]) for r in rows]


def prbs15(n):
    # x^15 + x^14 + 1 from the all-ones state, as amihost makes its stimulus
    state, bits = (1 << 15) - 1, []
    for _ in range(n):
        bit = ((state >> 14) ^ (state >> 13)) & 1
        state = ((state << 1) | bit) & ((1 << 15) - 1)
        bits.append(bit)
    return bits


def eye(values, bits):
    ones = [v for v, b in zip(values, bits) if b]
    zeros = [v for v, b in zip(values, bits) if not b]
    return min(ones) - max(zeros)


def main(folder):
    times = column(folder + "/getwave_out.csv", 0)
    wave_in = column(folder + "/getwave_out.csv", 1)
    wave_out = column(folder + "/getwave_out.csv", 2)
    clocks = column(folder + "/clock_times.csv", 1)
    step = times[1] - times[0]
    ui = sorted(b - a for a, b in zip(clocks, clocks[1:]))[len(clocks) // 2]
    at = [math.ceil((c + ui / 2) / step - 1e-3) for c in clocks]
    at = [k for k in at if k < len(wave_out)]
    decided = [1 if wave_out[k] > 0 else 0 for k in at]
    sent = prbs15(len(decided) + 64)
    settled = len(decided) // 4  # leave the clock recovery and the taps time to settle
    window = range(settled, min(len(decided), settled + 2000))
    lag = min(range(64), key=lambda d: sum(decided[m] != sent[m - d] for m in window))
    span = range(max(settled, lag), len(decided))
    errors = sum(decided[m] != sent[m - lag] for m in span)
    truth = [sent[m - lag] for m in span]
    print("rx_ctle_dfe: %d decisions, latency %d bits" % (len(decided), lag))
    print("rx_ctle_dfe: eye height at the decisions, last %d bits: %.3f V before the receiver, "
          "%.3f V after CTLE and DFE" % (len(truth), eye([wave_in[at[m]] for m in span], truth),
                                         eye([wave_out[at[m]] for m in span], truth)))
    print("rx_ctle_dfe: %d bit errors in those %d bits" % (errors, len(truth)))
    return 0 if errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
