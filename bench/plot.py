#!/usr/bin/python3
"""Draws bench/plot.png from the figures that compare.py wrote (--json).

    /usr/bin/python3 bench/plot.py [bench/results.json [bench/plot.png]]

Left: milliseconds per MiB against regions per MiB, for sivrane-batch (as
it is and under eatmydata), perl, Python and cp. Right: the many-files
case against -j. Needs matplotlib (Debian: python3-matplotlib, for
/usr/bin/python3).
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, FuncFormatter, LogLocator, NullLocator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20

# One colour per tool; sivrane-batch under eatmydata in its colour, dashed.
STYLE = {
    "sivrane-batch --no-backup": dict(color="tab:blue", marker="o", label="sivrane-batch (fsync)"),
    "sivrane-batch --no-backup, eatmydata": dict(color="tab:blue", marker="o", linestyle="--",
                                                 mfc="white",
                                                 label="sivrane-batch under eatmydata (no fsync)"),
    "perl": dict(color="tab:orange", marker="s", label="perl -0777 -pi (no flush)"),
    "python": dict(color="tab:green", marker="^", label="Python re.subn (no flush)"),
    "cp": dict(color="tab:gray", marker="D", label="cp (no flush)"),
}


def plain_number(value, _):
    return f"{value:g}" if value < 10000 else f"{value / 1000:g}k"


def log_ticks(ax):
    """Labels at 1, 2 and 5 of each decade of a log y axis: a decade or two
    holds few powers of ten."""
    ax.yaxis.set_major_locator(LogLocator(base=10, subs=(1, 2, 5)))
    ax.yaxis.set_minor_locator(LogLocator(base=10, subs=range(1, 10)))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.yaxis.set_minor_formatter(FuncFormatter(lambda v, _: ""))


def sweep_panel(ax, data):
    cases = [data["cases"][key] for key in data["sweep"]]
    per_mib = [case["regions"] / (case["bytes"] / MIB) for case in cases]
    for label, style in STYLE.items():
        ms = [case["contenders"][label]["median"] * 1000 / (case["bytes"] / MIB)
              for case in cases]
        ax.plot(per_mib, ms, **style)
    ax.set_xscale("symlog", linthresh=10, linscale=0.5)
    ax.set_yscale("log")
    ax.xaxis.set_major_locator(FixedLocator([0] + [10 ** k for k in range(1, 6)]))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.xaxis.set_major_formatter(FuncFormatter(plain_number))
    ax.set_xlim(left=-1)
    size = cases[0]["bytes"] / MIB
    ax.set_title(f"One file of {size:.0f} MiB, regions spread evenly, no backup")
    ax.set_xlabel("regions per MiB (0 at the left)")
    ax.set_ylabel("milliseconds per MiB of the file (log)")
    ax.grid(True, which="both", alpha=0.3)
    log_ticks(ax)
    ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2)


def jobs_panel(ax, data):
    case = data["cases"]["J"]
    jobs = data["jobs"]
    lines = [(False, False, "no backup, fsync", "tab:blue", "-"),
             (False, True, "no backup, eatmydata", "tab:blue", "--"),
             (True, False, "backups, fsync", "tab:purple", "-"),
             (True, True, "backups, eatmydata", "tab:purple", "--")]
    rows = case["contenders"].values()
    for backup, eat, label, color, style in lines:
        times = [next(r["median"] for r in rows if r["tool"] == "batch" and
                      r["backup"] == backup and r["eat"] == eat and r["jobs"] == j)
                 for j in jobs]
        ax.plot(jobs, times, color=color, linestyle=style, marker="o",
                mfc="white" if eat else color, label=f"sivrane-batch, {label}")
    cp = case["contenders"]["cp"]["median"]
    ax.axhline(cp, color="tab:gray", linestyle=":", label=f"cp -r, no flush ({cp:.2f} s)")
    d = data["cases"]["D"]["contenders"]
    for name, color in (("cp + sync", "black"), ("cp -r + syncfs", "tab:brown")):
        if name in d:
            t = d[name]["median"]
            text = "cp -r + fsync of each file" if name == "cp + sync" else "cp -r + syncfs"
            ax.axhline(t, color=color, linestyle="-.", linewidth=1,
                       label=f"{text} ({t:.2f} s, from the (D) table)")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.xaxis.set_major_locator(FixedLocator(jobs))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    ax.set_title(f"{case['files']:,} files of {case['bytes'] // case['files'] // 1024} KiB "
                 "(case D), -r")
    ax.set_xlabel("-j (files worked on at once)")
    ax.set_ylabel("seconds (log)")
    ax.grid(True, which="both", alpha=0.3)
    log_ticks(ax)
    ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "results.json")
    target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "plot.png")
    with open(source) as f:
        data = json.load(f)
    fig, (left, right) = plt.subplots(1, 2, figsize=(14, 6.6))
    sweep_panel(left, data)
    jobs_panel(right, data)
    m = data["machine"]
    fig.suptitle(f"sivrane-batch against perl, Python and cp: median times; "
                 f"{m['CPU']}, {m['nproc']} processors, load average "
                 f"{data['load_before'].split()[0]} before, {data['load_after'].split()[0]} after",
                 fontsize="medium")
    fig.tight_layout()
    fig.savefig(target, dpi=100)
    print(target)


if __name__ == "__main__":
    main()
