"""The numpy anchor of the frequency distribution (processing mode 2).

  numpy_spectrum.py TABLE N OUT

TABLE is sigdump's layout for one result: N times, then its N values
(little-endian float32). The job is the program's: the mean removed, zeros
added up to the power of two, the transform, the one-sided spectral
density smoothed over 11 raw lines at every 5th line, its square root, the
pairs below the threshold at the end dropped, the rest written as
(frequency, amplitude) with "%15.5E".
"""
import sys

import numpy as np

HALF_BAND = 5
CUT = 0.005


def main():
    path, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    cols = np.fromfile(path, dtype="<f4", count=2 * n).reshape(2, n)
    t, v = cols[0], cols[1]
    dt = float(t[1]) - float(t[0])
    x = v - v.mean(dtype=np.float32)
    m = 1 << (n - 1).bit_length()
    ft = np.fft.rfft(x, n=m) / m
    p = ft.real**2 + ft.imag**2
    ns = (m // 2) // HALF_BAND
    df0 = 1.0 / (m * dt)
    c = 2.0 * (m / n) / ((2 * HALF_BAND + 1) * df0)
    cs = np.concatenate(([0.0], np.cumsum(p)))
    s = np.empty(ns)
    s[0] = p[0] + 2.0 * p[1 : HALF_BAND + 1].sum()
    lines = np.arange(1, ns)
    s[1:] = cs[(lines + 1) * HALF_BAND + 1] - cs[(lines - 1) * HALF_BAND]
    amp = np.sqrt(c * s)
    keep = np.nonzero(amp / amp.max() >= CUT)[0]
    last = keep[-1] + 1 if keep.size else ns
    f = np.arange(last) * (HALF_BAND * df0)
    np.savetxt(out, np.column_stack((f, amp[:last])), fmt="%15.5E", delimiter="")


if __name__ == "__main__":
    main()
