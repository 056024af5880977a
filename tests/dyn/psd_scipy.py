"""dyn psd against scipy.signal.welch on the same single-precision values.

Every window and detrend on an even database (two results, an nperseg that
is no power of two, an overlap that floors), the defaults, an nperseg longer
than the window's steps, and an uneven database, whose series the script
puts on the grid the way the program does (in single precision) before
scipy takes it.
Usage: psd_scipy.py DYN MKDYN (exit 77 when numpy or scipy is missing).
"""
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import signal
except ImportError:
    print("numpy or scipy is missing: skipped")
    sys.exit(77)

DYN, MKDYN = sys.argv[1], sys.argv[2]
failures = []
worst = []


def run(args, cwd):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(args), p.returncode, p.stderr))
    return p.stdout, p.stderr


def stored(db, results, cwd):
    """The times and the values of `results` as stored (float32)."""
    run([DYN, "export", db, "-f", "csv", "-r", results, "-o", "s.csv"], cwd)
    table = np.loadtxt(os.path.join(cwd, "s.csv"), delimiter=",", skiprows=1, dtype=np.float32)
    return table[:, 0], table[:, 1:]


def density(db, args, cwd):
    out, err = run([DYN, "psd", db] + args + ["-o", "p.csv"], cwd)
    if out:
        failures.append("%s %s: %d bytes on standard output" % (db, args, len(out)))
    with open(os.path.join(cwd, "p.csv")) as f:
        header = f.readline().rstrip("\n").split(",")
    table = np.loadtxt(os.path.join(cwd, "p.csv"), delimiter=",", skiprows=1, ndmin=2)
    return header, table, err


def compare(name, table, x, fs, nperseg, overlap, window, detrend):
    used = min(nperseg, len(x))
    noverlap = math.floor(overlap * used)
    for j in range(x.shape[1]):
        f, p = signal.welch(x[:, j].astype(np.float64), fs=fs, window=window, nperseg=used,
                            noverlap=noverlap, detrend=False if detrend == "none" else detrend,
                            scaling="density", average="mean")
        if table.shape[0] != f.size:
            failures.append("%s: %d bins, scipy %d" % (name, table.shape[0], f.size))
            return
        # 9 significant digits: each number within 5e-9 of its own size.
        err_f = np.max(np.abs(table[:, 0] - f) / np.maximum(np.abs(f), 1e-300)) if f.size > 1 else 0
        err_p = np.max(np.abs(table[:, j + 1] - p) / (np.abs(p) + 1e-12 * np.max(np.abs(p))))
        worst.append(err_p)
        if not (err_p <= 6e-9 and err_f <= 6e-9):
            failures.append("%s column %d: density off by %.3g, frequency by %.3g (relative)"
                            % (name, j + 1, err_p, err_f))


def on_grid(t, y, step, count):
    """The values of y(t) on the grid 0, step, 2 step, ... (count points), as
    the program resamples: the abscissa summed in single precision, linear
    interpolation in single precision, extrapolation along the end segments."""
    step = np.float32(step)
    a = np.concatenate(([np.float32(0)], np.add.accumulate(np.full(count - 1, step, np.float32))))
    a = a.astype(np.float32)
    n = len(t)
    d = np.searchsorted(t, a, side="left")
    d = np.clip(d, 1, n - 1)
    d[a >= t[-1]] = n - 1
    lo, hi = d - 1, d
    # Beyond the last time the line goes on from the last point.
    last = a >= t[-1]
    base = np.where(last, t[-1], t[lo])
    yb = np.where(last, y[-1], y[lo])
    slope = (y[hi] - y[lo]) / (t[hi] - t[lo])
    return (yb + slope * (a - base)).astype(np.float32)


with tempfile.TemporaryDirectory() as tmp:
    run([MKDYN, "-q", "-o", "even.dyn", "--results", "3", "--steps", "6000", "--dt", "0.02",
         "--pack", "50", "--seed", "26"], tmp)
    t, x = stored("even.dyn", "1,3", tmp)
    fs = 1.0 / float(t[1] - t[0])  # the first step in single precision
    cases = 0
    for window in ("hann", "hamming", "boxcar"):
        for detrend in ("constant", "linear", "none"):
            header, table, err = density("even.dyn", ["-r", "1,3", "--nperseg", "500", "--overlap",
                                                      "0.3", "--window", window, "--detrend",
                                                      detrend], tmp)
            if header != ["frequency", "Node 12 dx", "Node 12 dz"]:
                failures.append("header %s" % header)
            if err:
                failures.append("%s/%s: standard error %r" % (window, detrend, err))
            compare("even %s/%s" % (window, detrend), table, x, fs, 500, 0.3, window, detrend)
            cases += 1
    header, table, err = density("even.dyn", ["-r", "1,3"], tmp)
    compare("defaults", table, x, fs, 4096, 0.5, "hann", "constant")
    # 251 steps in the window: the segment is the window's series.
    keep = (t >= np.float32(10)) & (t <= np.float32(15))
    header, table, err = density("even.dyn", ["-r", "1,3", "--from", "10", "--to", "15"], tmp)
    expected = "dyn: even.dyn: --nperseg 4096 is longer than the series of %d steps; %d used\n" % (
        keep.sum(), keep.sum())
    if err != expected:
        failures.append("short window: standard error %r, expected %r" % (err, expected))
    # The step is that of the window's first two times, as stored.
    tw = t[keep]
    compare("short window", table, x[keep], 1.0 / float(tw[1] - tw[0]), 4096, 0.5, "hann",
            "constant")
    cases += 2

    run([MKDYN, "-q", "-o", "uneven.dyn", "--results", "2", "--steps", "5000", "--dt", "0.01",
         "--uneven", "--seed", "5"], tmp)
    t, x = stored("uneven.dyn", "2", tmp)
    for window, detrend in ((w, d) for w in ("hann", "hamming", "boxcar")
                            for d in ("constant", "linear", "none")):
        header, table, err = density("uneven.dyn", ["-r", "2", "--nperseg", "1024", "--detrend",
                                                    detrend, "--window", window], tmp)
        words = err.split()
        # dyn: uneven.dyn: uneven steps resampled by the grid rule: N steps of DT s
        if words[2:8] != ["uneven", "steps", "resampled", "by", "the", "grid"] or words[-1] != "s":
            failures.append("uneven: standard error %r" % err)
            break
        count, step = int(words[9]), np.float32(words[-2])
        info, _ = run([DYN, "info", "uneven.dyn"], tmp)
        if "resampled to %d steps of %.7g" % (count, step) not in info:
            failures.append("uneven: dyn info says otherwise: %s" % info)
        grid = on_grid(t, x[:, 0], step, count)[:, None]
        compare("uneven %s/%s" % (window, detrend), table, grid, 1.0 / float(step), 1024, 0.5,
                window, detrend)
        cases += 1

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d cases agree with scipy.signal.welch (largest relative difference %.2g)" %
      (cases, max(worst)))
