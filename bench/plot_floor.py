#!/usr/bin/python3
"""Draws bench/plot-floor.png: sivrane-batch against the durable floor, one
bar a target for each run of compare.py given (--json), the target as a
line. Only the targets that measure against a floor, a ratio or the
window are drawn.

    /usr/bin/python3 bench/plot_floor.py OUT.png LABEL=RESULTS.json ...

Needs matplotlib (Debian: python3-matplotlib, for /usr/bin/python3).
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The targets drawn, and how each is named on the plot.
SHOWN = [
    ("one large file, no backup: at most 1.0x the durable floor", "256 MiB file\n/ floor"),
    ("many small files, -r, default jobs, no backup, this disk", "5,000 files, this disk\n/ batched floor"),
    ("many small files, -r, default jobs, backups, this disk", "the same, backups,\nthis disk"),
    ("many small files, -r, default jobs, no backup, journaled ext4",
     "5,000 files, journaled ext4\n/ batched floor"),
    ("many small files, -r, default jobs, backups, journaled ext4",
     "the same, backups,\njournaled ext4"),
    ("dry run, two rules, one job, -r on the folder", "dry run: 4x the files,\ntime ratio / 4"),
    ("the window's run over the same files", "the window\n/ sivrane-batch"),
]


def figures(path):
    """{shown name: (ratio, limit)} of one run."""
    found = {}
    for target in json.load(open(path))["targets"]:
        for start, name in SHOWN:
            if target["target"].startswith(start) and target["ratios"][0] is not None:
                ratio, limit = target["ratios"][0], target["limit"]
                if start.startswith("dry run"):  # the time against 4x the files
                    ratio, limit = ratio / 4, limit / 4
                found[name] = (ratio, limit)
    return found


def main():
    out, runs = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
    data = [(label, figures(path)) for label, path in runs]
    names = [name for _, name in SHOWN if any(name in d for _, d in data)]
    width = 0.8 / len(data)
    fig, ax = plt.subplots(figsize=(11, 4.8))
    for k, (label, found) in enumerate(data):
        xs = [i + (k - (len(data) - 1) / 2) * width for i in range(len(names))]
        ax.bar(xs, [found.get(n, (0, 0))[0] for n in names], width, label=label)
    for i, name in enumerate(names):
        limit = next(d[name][1] for _, d in data if name in d)
        ax.hlines(limit, i - 0.45, i + 0.45, colors="black", linestyles="dashed")
    ax.set_xticks(range(len(names)))
    ax.set_xticklabels(names, fontsize=8)
    ax.set_ylabel("ratio (lower is faster); dashed: the target")
    ax.set_title("sivrane-batch against the durable floor (bench/floor.cpp), one run each")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=110)


if __name__ == "__main__":
    main()
