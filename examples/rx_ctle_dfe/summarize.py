#!/usr/bin/env python3
"""Reads what amihost wrote for this example (getwave_out.csv and clock_times.csv in the given
folder) and tells how well the receiver did: where the DFE took its decisions (each clock time
is the time of the sample a decision used less half a unit interval, so that clock + UI/2 is
that sample), how open the eye is there before and after
equalisation, and how many decided bits differ from the PRBS-15 amihost sent. It also draws
both eyes, folded on the recovered clock, into eye.png in the same folder (matplotlib)."""
import csv
import math
import os
import sys

PICTURE = "eye.png"


def columns(path, count):
    with open(path, newline="") as fh:
        rows = list(csv.reader(fh))[1:]
    return [[float(r[i]) for r in rows] for i in range(count)]


def prbs15(n):
    # x^15 + x^14 + 1 from the all-ones state, as amihost makes its stimulus
    state, bits = (1 << 15) - 1, []
    for _ in range(n):
        bit = ((state >> 14) ^ (state >> 13)) & 1
        state = ((state << 1) | bit) & ((1 << 15) - 1)
        bits.append(bit)
    return bits


def levels(values, bits):
    """The lowest value of a one and the highest of a zero: the eye's edges at the decisions."""
    ones = [v for v, b in zip(values, bits) if b]
    zeros = [v for v, b in zip(values, bits) if not b]
    return min(ones), max(zeros)


# The picture's marks of the eye's edges, drawn unsmoothed in colours of their own so that they
# can be found again in it (tests/core/AmiHostTest.cpp): the lowest one, the highest zero, and
# the eye's height between them.
ONE_EDGE = "#e8000b"
ZERO_EDGE = "#0033ff"
HEIGHT = "#ff8c00"


def fold(times, wave, clocks, ui, span):
    """The wave two unit intervals about each decision instant of span: the eye folded on the
    recovered clock. Returns each trace's first time in UI from its own instant, the samples'
    step in UI, and the traces' samples, one row each (NaN past the wave's ends)."""
    import numpy as np
    step = times[1] - times[0]
    wave = np.asarray(wave)
    reach = int(math.ceil(ui / step)) + 1
    instants = np.array([clocks[m] + ui / 2 for m in span])
    first = np.rint(instants / step).astype(int) - reach
    index = first[:, None] + np.arange(2 * reach + 1)[None, :]
    inside = (index >= 0) & (index < len(wave))
    traces = np.where(inside, wave[np.clip(index, 0, len(wave) - 1)], np.nan)
    return (first * step + times[0] - instants) / ui, step / ui, traces


def density(folded, columns, rows, top):
    """How many traces pass through each cell of a grid of columns over -1 .. 1 UI and rows
    over -top .. top V, as a scope's persistence shows them: in each column a trace covers the
    rows between its values at the column's two edges, so that steep edges stay whole."""
    import numpy as np
    starts, step, traces = folded
    edges = np.linspace(-1.0, 1.0, columns + 1)
    size = columns * (rows + 1)
    steps = np.zeros(size, dtype=np.int64)

    def row(v):
        return np.clip(((v + top) / (2 * top) * rows).astype(int), 0, rows - 1)

    for lo in range(0, len(traces), 1000):  # a thousand traces at a time: bounded memory
        y = traces[lo:lo + 1000]
        where = (edges[None, :] - starts[lo:lo + 1000, None]) / step
        k = np.clip(np.floor(where).astype(int), 0, y.shape[1] - 2)
        part = where - k
        pick = np.arange(len(y))[:, None]
        at = y[pick, k] * (1.0 - part) + y[pick, k + 1] * part
        low = np.minimum(at[:, :-1], at[:, 1:])
        high = np.maximum(at[:, :-1], at[:, 1:])
        ok = np.isfinite(low) & np.isfinite(high)
        column = np.broadcast_to(np.arange(columns), low.shape)[ok] * (rows + 1)
        steps += np.bincount(column + row(low[ok]), minlength=size)
        steps -= np.bincount(column + row(high[ok]) + 1, minlength=size)
    return np.cumsum(steps.reshape(columns, rows + 1), axis=1)[:, :rows].T


def draw_eye(ax, hits, norm, edges, top, title):
    import numpy as np
    one, zero = edges
    image = ax.imshow(np.ma.masked_equal(hits, 0), origin="lower", extent=(-1.0, 1.0, -top, top),
                      aspect="auto", interpolation="nearest", cmap="viridis", norm=norm, zorder=2)
    ax.axhline(0.0, color="0.45", lw=0.8, ls="--", zorder=3)
    ax.axvline(0.0, color="0.45", lw=0.8, ls=":", zorder=3)
    ax.set_xlim(-1.0, 1.0)
    ax.set_ylim(-top, top)
    ax.set_title(title)
    ax.set_xlabel("time from the decision instant (UI)")
    ax.grid(True, color="0.88", lw=0.6, zorder=0)
    # The edges as short level marks at the decision instant, the height joining them.
    mark = dict(antialiased=False, solid_capstyle="butt", zorder=5)
    ax.plot([0.0, 0.0], [zero, one], color=HEIGHT, lw=2.0, **mark)
    ax.plot([-0.14, 0.14], [one, one], color=ONE_EDGE, lw=2.5, **mark)
    ax.plot([-0.14, 0.14], [zero, zero], color=ZERO_EDGE, lw=2.5, **mark)
    height = one - zero
    box = dict(boxstyle="round,pad=0.3", fc="white", ec="0.6", alpha=0.9)
    # The label of the upper mark above it, of the lower one below it, clear of the height line.
    for value, name in ((one, "lowest 1"), (zero, "highest 0")):
        upper = value == max(one, zero)
        ax.annotate("%s: %.3f V" % (name, value), (0.16, value), xytext=(0.17, value),
                    va="bottom" if upper else "top", fontsize=9, bbox=box, zorder=6)
    text = ("eye height %.3f V" % height if height > 0 else
            "eye closed: height %.3f V" % height)
    ax.text(0.02, 0.97, text, transform=ax.transAxes, va="top", fontsize=11,
            fontweight="bold", bbox=box, zorder=6)
    return image


def picture(path, times, wave_in, wave_out, clocks, ui, span, edges):
    """Draws both eyes into path, each with its edges (lowest one, highest zero). Beside the
    pixels the file holds, for each panel, its columns from the left edge and two rows from the
    top edge with the voltages there, so that its marks can be read back in volts."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.colors import LogNorm
    panels = (("before", "before the receiver (channel output)", wave_in, edges[0]),
              ("after", "after CTLE and DFE", wave_out, edges[1]))
    folded = [fold(times, wave, clocks, ui, span) for _, _, wave, _ in panels]
    top = 1.08 * max(np.nanmax(np.abs(traces)) for _, _, traces in folded)
    hits = [density(f, 512, 400, top) for f in folded]
    # One colour scale for both, so that the same colour is the same number of traces.
    norm = LogNorm(vmin=1, vmax=max(h.max() for h in hits))
    fig, axes = plt.subplots(1, 2, figsize=(12.5, 5.2), dpi=100, sharey=True,
                             layout="constrained")
    for ax, (_, title, _, edge), h in zip(axes, panels, hits):
        image = draw_eye(ax, h, norm, edge, top, title)
    axes[0].set_ylabel("V")
    fig.colorbar(image, ax=list(axes), pad=0.01, fraction=0.03,
                 label="traces through each cell")
    fig.suptitle("rx_ctle_dfe: %.0f Gb/s PRBS-15, the last %d bits folded on the recovered "
                 "clock" % (1e-9 / ui, len(span)))
    fig.canvas.draw()
    height = fig.bbox.height
    meta = {}
    for ax, (key, _, _, _) in zip(axes, panels):
        box = ax.get_window_extent()
        low, high = ax.get_ylim()
        row_low = height - ax.transData.transform((0.0, low))[1]
        row_high = height - ax.transData.transform((0.0, high))[1]
        meta["Eye " + key] = "columns %.2f %.2f rows %.3f %.3f volts %.9g %.9g" % (
            box.x0, box.x1, row_low, row_high, low, high)
    meta["Description"] = "Eye diagrams of the rx_ctle_dfe example before and after the receiver"
    fig.savefig(path, dpi=fig.dpi, metadata=meta)
    plt.close(fig)


def main(folder):
    times, wave_in, wave_out = columns(folder + "/getwave_out.csv", 3)
    clocks = columns(folder + "/clock_times.csv", 2)[1]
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
    before = levels([wave_in[at[m]] for m in span], truth)
    after = levels([wave_out[at[m]] for m in span], truth)
    print("rx_ctle_dfe: %d decisions, latency %d bits" % (len(decided), lag))
    print("rx_ctle_dfe: eye height at the decisions, last %d bits: %.3f V before the receiver, "
          "%.3f V after CTLE and DFE" % (len(truth), before[0] - before[1],
                                         after[0] - after[1]))
    print("rx_ctle_dfe: %d bit errors in those %d bits" % (errors, len(truth)))
    path = os.path.join(folder, PICTURE)
    try:
        picture(path, times, wave_in, wave_out, clocks, ui, span, (before, after))
    except ImportError as e:
        print("rx_ctle_dfe: no eye diagram: %s for %s (Debian's python3-matplotlib; "
              "scripts/install-deps demo)" % (e, sys.executable), file=sys.stderr)
        return 2
    print("rx_ctle_dfe: the eyes before and after the receiver drawn in %s" % path)
    return 0 if errors == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
