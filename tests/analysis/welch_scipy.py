"""Welch's density of welch_print against scipy.signal.welch on the same values.

Every window and detrend, for a power-of-two, an even and an odd nperseg,
overlaps that floor differently, and an nperseg longer than the series.
Usage: welch_scipy.py WELCH_PRINT (exit 77 when scipy is missing).
"""
import math
import subprocess
import sys

try:
    import numpy as np
    from scipy import signal
except ImportError:
    print("numpy or scipy is missing: skipped")
    sys.exit(77)

TOOL = sys.argv[1]
failures = []
worst = []


def run_tool(x, fs, nperseg, overlap, window, detrend):
    text = "%r %d %r %s %s\n" % (fs, nperseg, overlap, window, detrend)
    text += "\n".join(repr(float(v)) for v in x) + "\n"
    out = subprocess.run([TOOL], input=text, capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    head = lines[0].split()
    info = {head[i]: int(head[i + 1]) for i in range(0, len(head), 2)}
    rows = np.array([[float(v) for v in line.split()] for line in lines[1:]]).reshape(-1, 2)
    return info, rows[:, 0], rows[:, 1]


def compare(name, x, fs, nperseg, overlap, window, detrend):
    info, f, p = run_tool(x, fs, nperseg, overlap, window, detrend)
    used = min(nperseg, len(x))
    noverlap = math.floor(overlap * used)
    ref_f, ref_p = signal.welch(np.asarray(x, dtype=np.float64), fs=fs, window=window,
                                nperseg=used, noverlap=noverlap,
                                detrend=False if detrend == "none" else detrend,
                                scaling="density", average="mean", return_onesided=True)
    expected = {"nperseg": used, "noverlap": noverlap, "reduced": int(nperseg > len(x))}
    for key, value in expected.items():
        if info[key] != value:
            failures.append("%s: %s %d, expected %d" % (name, key, info[key], value))
    if f.shape != ref_f.shape:
        failures.append("%s: %d bins, scipy %d" % (name, f.size, ref_f.size))
        return
    scale = max(np.max(np.abs(ref_p)), 1e-300)
    err_p = np.max(np.abs(p - ref_p)) / scale
    err_f = np.max(np.abs(f - ref_f)) / max(np.max(ref_f), 1e-300)
    worst.append(err_p)
    if not (err_p <= 1e-12 and err_f <= 1e-13):
        failures.append("%s: density off by %.3g, frequency by %.3g (relative)" % (name, err_p, err_f))


rng = np.random.default_rng(26)
n = 3000
t = np.arange(n) / 50.0
# Noise, a tone, a trend and an offset, so that each detrend matters.
series = rng.normal(size=n) + 2.0 * np.sin(2 * np.pi * 3.3 * t) + 0.4 * t + 7.0

cases = 0
for window in ("hann", "hamming", "boxcar"):
    for detrend in ("constant", "linear", "none"):
        for nperseg, overlap in ((256, 0.5), (300, 0.25), (201, 0.7)):
            name = "%s/%s/nperseg=%d/overlap=%g" % (window, detrend, nperseg, overlap)
            compare(name, series, 50.0, nperseg, overlap, window, detrend)
            cases += 1
# An nperseg longer than the series uses the series; overlaps of 0 and
# nearly 1; the shortest series.
compare("reduced", series[:150], 50.0, 4096, 0.3, "hann", "linear")
compare("no overlap", series, 50.0, 512, 0.0, "hamming", "constant")
compare("overlap 0.99", series[:1000], 10.0, 128, 0.99, "hann", "constant")
compare("two values", series[:2], 1.0, 4096, 0.5, "boxcar", "none")
compare("one value", series[:1], 1.0, 4096, 0.5, "hann", "none")
cases += 5

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d cases agree with scipy.signal.welch (largest relative difference %.2g)" % (cases, max(worst)))
