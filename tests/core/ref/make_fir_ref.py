#!/usr/bin/python3
"""Reference data for the default block processing of a chain stage (causal FIR with history).

The FIR of an AMI_Init column is the full convolution of (L-1 zeros, column) with h, from index
L-1 on. GetWave blocks form one signal that was steady at its first sample before the first
block: (L-1 copies of the first sample, all blocks) convolved with h, from index L-1 on, cut
into the blocks again. Written with numpy.convolve; run with Debian's python3.
"""
import numpy as np

rng = np.random.default_rng(4711)


def case(name, taps, column, blocks, out):
    h = rng.standard_normal(taps) * np.exp(-np.arange(taps) / (taps / 3.0))
    x = rng.standard_normal(column)
    y = np.convolve(np.concatenate([np.zeros(taps - 1), x]), h)[taps - 1 : taps - 1 + column]
    s = rng.standard_normal(sum(blocks)) + 0.7
    e = np.concatenate([np.full(taps - 1, s[0]), s])
    w = np.convolve(e, h)[taps - 1 : taps - 1 + len(s)]
    out.write("case %s\n" % name)
    out.write("h %d %s\n" % (taps, " ".join(repr(float(v)) for v in h)))
    out.write("init %d %s\n" % (column, " ".join(repr(float(v)) for v in x)))
    out.write("init_out %d %s\n" % (column, " ".join(repr(float(v)) for v in y)))
    out.write("blocks %d %s\n" % (len(blocks), " ".join(str(b) for b in blocks)))
    out.write("wave %d %s\n" % (len(s), " ".join(repr(float(v)) for v in s)))
    out.write("wave_out %d %s\n" % (len(s), " ".join(repr(float(v)) for v in w)))


with open("fir_blocks.txt", "w") as out:
    # Short response: the direct path; blocks shorter than the response's history included.
    case("short", 9, 300, [40, 3, 1, 200, 5], out)
    # Long response: the FFT path; a block shorter than L-1 in the middle.
    case("long", 700, 2500, [1800, 120, 1, 3000, 699, 700], out)
