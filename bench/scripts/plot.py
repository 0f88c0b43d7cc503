#!/usr/bin/env python3
"""Draws the benchmark charts of docs/ from Google Benchmark JSON output, using
the medians of the repetitions (the loading is report.py's).

    bench/scripts/plot.py --out docs --note "pinned to core 2, medians of 5" \\
        number.json encode.json [parse.json] memory.json [loop.json]

Each input goes by the first part of its benchmark names: reals/ (number_bench)
gives reals.svg, encode/ gives encode.svg, parse/ or decode/ gives decode.svg,
memory/ gives memory.svg, release/ (parse_bench) gives release.svg, loop/
(loop_bench) gives loop.svg.  Rows are matched by name, so a library or an input
set missing from a run is simply left out of its chart; a chart with nothing
to show is not written.  Prints the headline ratios that the charts label.
"""
import argparse
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402

import matplotlib  # noqa: E402

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# Stable output: the same figures give the same file.
plt.rcParams["svg.hashsalt"] = "orderly"
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["font.size"] = 9

# Libraries in the order their bars stand, with a colour each.  A benchmark's
# implementation name belongs to the first library whose pattern it contains.
LIBRARIES = [
    ("orderly", ("orderly", "format_real"), "#1f4e79"),
    ("std::to_chars", ("to_chars",), "#e07b00"),
    ("RapidJSON", ("rapidjson",), "#e07b00"),
    ("{fmt}", ("fmt",), "#5b9e3a"),
    ("double-conversion", ("double_conversion", "double-conversion", "doubleconversion"),
     "#8e5ba6"),
    ("nlohmann", ("nlohmann",), "#5b9e3a"),
    ("simdjson", ("simdjson",), "#2a9d8f"),
    ("yyjson", ("yyjson",), "#b5838d"),
    ("cJSON", ("cjson",), "#8e5ba6"),
    ("json-c", ("json-c", "jsonc"), "#b04a4a"),
    ("snprintf", ("snprintf",), "#7f7f7f"),
    ("strtod", ("strtod",), "#7f7f7f"),
]
HATCHES = ["", "//", "..", "xx", "\\\\", "++"]

# Input sets of the real-number chart, in their order; others follow by name.
REAL_SETS = ["random_bits", "large", "subnormals", "integers", "coordinates", "canada",
             "k_100", "k_1000"]
CORPORA = ["canada", "citm_catalog", "twitter"]


def library_of(impl):
    low = impl.lower()
    for i, (name, patterns, colour) in enumerate(LIBRARIES):
        if any(p in low for p in patterns):
            return i, name, colour
    return len(LIBRARIES), impl, "#bbbbbb"


def clean_parts(name):
    """The parts of a benchmark name without Google Benchmark's suffixes
    (iterations:1, real_time, threads:2, ...)."""
    return [p for p in name.split("/")
            if ":" not in p and p not in ("real_time", "manual_time")]


def load(paths):
    """{family: (context, {name parts tuple: benchmark})} over all the files."""
    families = {}
    for path in paths:
        context, results = report.runs(path)
        for name, b in results.items():
            parts = clean_parts(name)
            if b is None or len(parts) < 3:
                continue
            families.setdefault(parts[0], (context, {}))[1][tuple(parts[1:])] = b
    return families


def ordered(keys, preferred):
    rank = {k: i for i, k in enumerate(preferred)}
    return sorted(keys, key=lambda k: (rank.get(k, len(rank)), k))


# Within a library, these come first (the plain form before its variants).
FIRST = ["format_real_shortest", "nlohmann_ordered_json", "orderly"]


def series_order(impls):
    """Implementations sorted by library, then by name; each gets its colour
    and, for a second variant of the same library, a hatch."""
    out = []
    seen = {}
    first = {name: i for i, name in enumerate(FIRST)}
    for impl in sorted(impls, key=lambda i: (library_of(i)[0], first.get(i, len(first)), i)):
        _, lib, colour = library_of(impl)
        n = seen.get(lib, 0)
        seen[lib] = n + 1
        out.append((impl, colour, HATCHES[n % len(HATCHES)]))
    return out


def footer(fig, context, note):
    date = (context.get("date") or "")[:16].replace("T", " ")
    cpu = cpu_model()
    text = (f"{cpu}, {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz"
            f"{'; ' + note if note else ''}; {date} UTC")
    fig.text(0.01, 0.005, text, fontsize=7, color="#555555", ha="left", va="bottom")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def bar_panel(ax, groups, series, value, fmt, log=False, ratio=None):
    """One panel of grouped bars: groups along x, one bar per series.
    value(group, impl) is the bar's height or None; ratio(group) an optional
    second line for the group's label."""
    n = max(len(series), 1)
    width = 0.8 / n
    handles = {}
    for s, (impl, colour, hatch) in enumerate(series):
        xs, ys = [], []
        for g, group in enumerate(groups):
            v = value(group, impl)
            if v is not None:
                xs.append(g - 0.4 + width * (s + 0.5))
                ys.append(v)
        if not xs:
            continue
        bars = ax.bar(xs, ys, width, color=colour, hatch=hatch, edgecolor="white",
                      linewidth=0.3, label=impl)
        handles[impl] = bars
        for x, y in zip(xs, ys):
            ax.text(x, y, " " + fmt(y), ha="center", va="bottom", rotation=90, fontsize=6)
    labels = []
    for group in groups:
        r = ratio(group) if ratio else None
        labels.append(group if r is None else f"{group}\n{r}")
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(labels)
    if log:
        ax.set_yscale("log")
    ax.margins(y=0.18)
    if log:
        lo, hi = ax.get_ylim()
        ax.set_ylim(lo, hi * 2.5)  # room for the value labels
    ax.spines["top"].set_visible(False)
    ax.spines["right"].set_visible(False)
    ax.grid(axis="y", color="#dddddd", linewidth=0.5)
    ax.set_axisbelow(True)
    return handles


def legend(ax):
    # Beside the plot, where no bar can be under it.
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0), frameon=False)


def ratio_text(a, b):
    if a is None or b is None or b == 0:
        return None
    return f"{a / b:.2f}"


def pick(impls, library):
    """The first implementation of a library (by name), or None."""
    for impl in sorted(impls):
        if library_of(impl)[1] == library:
            return impl
    return None


# ---- real numbers ------------------------------------------------------------

def real_mode(impl):
    low = impl.lower()
    if "shortest" in low:
        return "shortest"
    digits = re.findall(r"(\d+)", low)
    return f"{digits[-1]} significant digits" if digits else impl


def plot_reals(family, out, note):
    context, rows = family
    table = {}  # mode -> set -> impl -> ns per double
    for parts, b in rows.items():
        if len(parts) != 2 or not b.get("items_per_second"):
            continue
        input_set, impl = parts
        mode = real_mode(impl)
        table.setdefault(mode, {}).setdefault(input_set, {})[impl] = report.ns_per_op(b)
        # The usual C way to a text that reads back the same is %.17g: it
        # stands beside the shortest forms as the baseline.
        if library_of(impl)[1] == "snprintf" and mode == "17 significant digits":
            table.setdefault("shortest", {}).setdefault(input_set, {})[impl] = \
                report.ns_per_op(b)
    # A precision panel with a single library compares nothing.
    modes = [m for m in ordered(table, ["shortest"])
             if m == "shortest" or len({library_of(i)[1] for s in table[m].values() for i in s}) > 1]
    if not modes:
        return []
    fig, axes = plt.subplots(len(modes), 1, figsize=(12, 3.6 * len(modes) + 0.6), squeeze=False)
    headlines = []
    for ax, mode in zip(axes[:, 0], modes):
        cells = table[mode]
        sets = ordered(cells, REAL_SETS)
        impls = {i for s in cells.values() for i in s}
        series = series_order(impls)
        ours = pick(impls, "orderly")
        ref = pick(impls, "std::to_chars") or pick(impls, "snprintf")

        def value(s, impl, cells=cells):
            return cells[s].get(impl)

        def ratio(s, cells=cells, ours=ours, ref=ref):
            return ratio_text(cells[s].get(ours), cells[s].get(ref))

        bar_panel(ax, sets, series, value, lambda v: f"{v:.0f}", log=True, ratio=ratio)
        ax.set_ylabel("ns per double (log scale)")
        if ours and ref:
            ax.set_xlabel(f"input set; below it, {ours} time / {ref} time", fontsize=8)
        ax.set_title(f"Real number to text, {mode}: time per double (lower is better)",
                     loc="left", fontsize=10)
        legend(ax)
        for s in sets:
            r = ratio(s)
            if r:
                headlines.append(f"reals {mode} {s}: {ours} / {ref} {r}")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    footer(fig, context, note)
    path = os.path.join(out, "reals.svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return [path] + headlines


# ---- throughput by corpus ----------------------------------------------------

def plot_throughput(family, out, note, file_name, what, reference):
    """MB/s by corpus; one panel for each style (the name parts between the
    corpus and the implementation), e.g. compact and indent4."""
    context, rows = family
    table = {}  # style -> corpus -> impl -> MB/s
    for parts, b in rows.items():
        if not b.get("bytes_per_second"):
            continue
        corpus, impl = parts[0], parts[-1]
        style = "/".join(parts[1:-1])
        low = impl.lower()
        if "sorted" in low:
            continue  # key sorting is a task of its own, not drawn
        table.setdefault(style, {}).setdefault(corpus, {})[impl] = b["bytes_per_second"] / 1e6
    if not table:
        return []
    styles = ordered(table, ["", "compact", "indent4"])
    fig, axes = plt.subplots(len(styles), 1, figsize=(10, 3.6 * len(styles) + 0.6),
                             squeeze=False)
    headlines = []
    for ax, style in zip(axes[:, 0], styles):
        cells = table[style]
        corpora = ordered(cells, CORPORA)
        impls = {i for c in cells.values() for i in c}
        series = series_order(impls)
        ours = pick(impls, "orderly")
        ref = pick(impls, reference)

        def value(c, impl, cells=cells):
            return cells[c].get(impl)

        def ratio(c, cells=cells, ours=ours, ref=ref):
            return ratio_text(cells[c].get(ours), cells[c].get(ref))

        bar_panel(ax, corpora, series, value, lambda v: f"{v:.0f}", ratio=ratio)
        ax.set_ylabel("MB/s (higher is better)")
        if ours and ref:
            ax.set_xlabel(f"corpus; below it, {ours} MB/s / {ref} MB/s", fontsize=8)
        ax.set_title(f"{what}{', ' + style if style else ''}: MB/s by corpus",
                     loc="left", fontsize=10)
        legend(ax)
        for c in corpora:
            r = ratio(c)
            if r:
                headlines.append(f"{file_name} {style + ' ' if style else ''}{c}: "
                                 f"{ours} / {ref} {r}")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    footer(fig, context, note)
    path = os.path.join(out, file_name + ".svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return [path] + headlines


# ---- releasing a tree ---------------------------------------------------------

UNIT_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def plot_release(family, out, note):
    """Time to free the tree of each corpus (the parse is outside the timing),
    orderly against RapidJSON."""
    context, rows = family
    cells = {}  # corpus -> impl -> microseconds per release
    for parts, b in rows.items():
        if len(parts) != 2 or b.get("real_time") is None:
            continue
        corpus, impl = parts
        cells.setdefault(corpus, {})[impl] = b["real_time"] * UNIT_US.get(b.get("time_unit", "ns"), 1e-3)
    if not cells:
        return []
    corpora = ordered(cells, CORPORA)
    impls = {i for c in cells.values() for i in c}
    series = series_order(impls)
    ours = pick(impls, "orderly")
    ref = pick(impls, "RapidJSON")

    def value(c, impl):
        return cells[c].get(impl)

    def ratio(c):
        return ratio_text(cells[c].get(ours), cells[c].get(ref))

    fig, ax = plt.subplots(figsize=(10, 4.2))
    bar_panel(ax, corpora, series, value, lambda v: f"{v:.3g}", log=True, ratio=ratio)
    ax.set_ylabel("\u00b5s per release (log scale)")
    if ours and ref:
        ax.set_xlabel(f"corpus; below it, {ours} time / {ref} time", fontsize=8)
    ax.set_title("Releasing the tree of each corpus: time per release (lower is better)",
                 loc="left", fontsize=10)
    legend(ax)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    footer(fig, context, note)
    path = os.path.join(out, "release.svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return [path] + [f"release {c}: {ours} / {ref} {ratio(c)}" for c in corpora if ratio(c)]


# ---- parse + release in a loop -------------------------------------------------

LOOP_CORPORA = CORPORA + ["big"]


def plot_loop(family, out, note):
    """loop_bench: time and page faults per parse of a parse + release loop,
    each setting in a process of its own: glibc's defaults (cold) and
    trimming off (warm), orderly against RapidJSON."""
    context, rows = family
    times, faults = {}, {}  # corpus -> "library setting" -> value
    for parts, b in rows.items():
        if len(parts) != 3 or b.get("real_time") is None:
            continue
        corpus, setting, impl = parts
        name = f"{library_of(impl)[1]} {setting}"
        times.setdefault(corpus, {})[name] = b["real_time"] * UNIT_US.get(b.get("time_unit", "ns"), 1e-3) / 1e3
        if b.get("faults") is not None:
            faults.setdefault(corpus, {})[name] = b["faults"]
    if not times:
        return []
    corpora = ordered(times, LOOP_CORPORA)
    impls = {i for c in times.values() for i in c}
    order = {"cold": 0, "warm": 1}
    series = sorted(series_order(impls),
                    key=lambda s: (library_of(s[0])[0], order.get(s[0].split()[-1], 2)))
    # A library's cold bar plain, its warm one hatched.
    series = [(impl, colour, "" if impl.endswith("cold") else "//") for impl, colour, _ in series]

    def ratio(c):
        cells = times[c]
        own = ratio_text(cells.get("orderly cold"), cells.get("orderly warm"))
        peer = ratio_text(cells.get("orderly cold"), cells.get("RapidJSON cold"))
        parts = []
        if own:
            parts.append(f"{own} cold/warm")
        if peer:
            parts.append(f"{peer} of RapidJSON's cold")
        return "\n".join(parts) or None

    fig, axes = plt.subplots(2, 1, figsize=(10, 7.6))
    bar_panel(axes[0], corpora, series, lambda c, i: times[c].get(i), lambda v: f"{v:.3g}",
              log=True, ratio=ratio)
    axes[0].set_ylabel("ms per parse + release (log scale)")
    axes[0].set_xlabel("corpus (big: the 200 MB file); below it, orderly's cold time / its warm "
                       "time, and / RapidJSON's cold time", fontsize=8)
    axes[0].set_title("Parse + release in a loop, alone in a process: glibc's defaults (cold) "
                      "and trimming off (warm), lower is better", loc="left", fontsize=10)
    legend(axes[0])
    if faults:
        bar_panel(axes[1], corpora, series, lambda c, i: faults.get(c, {}).get(i),
                  lambda v: f"{v:.0f}")
        axes[1].set_yscale("symlog", linthresh=10)
        lo, hi = axes[1].get_ylim()
        axes[1].set_ylim(0, hi * 4)
        axes[1].set_ylabel("minor page faults per parse (symlog)")
        axes[1].set_title("Page faults per parse of the same loops", loc="left", fontsize=10)
        legend(axes[1])
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    footer(fig, context, note)
    path = os.path.join(out, "loop.svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    lines = [path]
    for c in corpora:
        cells = times[c]
        for lib in ("orderly", "RapidJSON"):
            r = ratio_text(cells.get(f"{lib} cold"), cells.get(f"{lib} warm"))
            if r:
                lines.append(f"loop {c}: {lib} cold / warm {r}")
        r = ratio_text(cells.get("orderly cold"), cells.get("RapidJSON cold"))
        if r:
            lines.append(f"loop {c}: orderly cold / RapidJSON cold {r}")
    return lines


# ---- tree memory -------------------------------------------------------------

def plot_memory(family, out, note):
    context, rows = family
    cells = {}  # corpus -> impl -> MB held
    for parts, b in rows.items():
        if len(parts) != 2 or b.get("heap_bytes") is None:
            continue
        corpus, impl = parts
        cells.setdefault(corpus, {})[impl] = b["heap_bytes"] / 1e6
    if not cells:
        return []
    corpora = ordered(cells, CORPORA)
    impls = {i for c in cells.values() for i in c}
    series = series_order(impls)
    # The ratio is the decoder's tree's: the one built value by value through
    # the constructors is drawn beside it.
    ours = "orderly_parse" if "orderly_parse" in impls else pick(impls, "orderly")
    ref = "nlohmann_ordered_json" if "nlohmann_ordered_json" in impls else pick(impls, "nlohmann")

    def value(c, impl):
        return cells[c].get(impl)

    def ratio(c):
        return ratio_text(cells[c].get(ours), cells[c].get(ref))

    fig, ax = plt.subplots(figsize=(10, 4.2))
    bar_panel(ax, corpora, series, value, lambda v: f"{v:.1f}", ratio=ratio)
    ax.set_ylabel("MB held by the tree (lower is better)")
    if ours and ref:
        ax.set_xlabel(f"corpus; below it, {ours} memory / {ref} memory", fontsize=8)
    ax.set_title("Tree memory by corpus: heap held, malloc's headers and rounding included",
                 loc="left", fontsize=10)
    legend(ax)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    footer(fig, context, "counted, not timed")
    path = os.path.join(out, "memory.svg")
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return [path] + [f"memory {c}: {ours} / {ref} {ratio(c)}" for c in corpora if ratio(c)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="docs", help="directory for the SVGs")
    parser.add_argument("--note", default="", help="how the run was made, for the footer")
    parser.add_argument("inputs", nargs="+", help="Google Benchmark JSON files")
    args = parser.parse_args(argv)
    inputs = [p for p in args.inputs if os.path.exists(p)]
    families = load(inputs)
    os.makedirs(args.out, exist_ok=True)
    lines = []
    if "reals" in families:
        lines += plot_reals(families["reals"], args.out, args.note)
    if "encode" in families:
        lines += plot_throughput(families["encode"], args.out, args.note, "encode",
                                 "Encoding a tree to text", "RapidJSON")
    for name in ("parse", "decode"):
        if name in families:
            lines += plot_throughput(families[name], args.out, args.note, "decode",
                                     "Decoding text to a tree", "RapidJSON")
            break
    if "release" in families:
        lines += plot_release(families["release"], args.out, args.note)
    if "memory" in families:
        lines += plot_memory(families["memory"], args.out, args.note)
    if "loop" in families:
        lines += plot_loop(families["loop"], args.out, args.note)
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
