"""The numpy anchor of the CSV export, and the read-back check.

  numpy_anchor.py time TABLE N K OUT   -> seconds of numpy.savetxt(fmt="%.9g")
  numpy_anchor.py check TABLE N K CSV  -> "identical" or "differ ..."

TABLE is sigdump's layout: N times, then N values of each of K results
(little-endian float32, one column after the other).
"""
import sys
import time

import numpy as np


def table(path, n, k):
    cols = np.fromfile(path, dtype="<f4", count=n * (k + 1)).reshape(k + 1, n)
    return np.ascontiguousarray(cols.T)


def main():
    mode, path, n, k, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    data = table(path, n, k)
    if mode == "time":
        start = time.perf_counter()
        np.savetxt(out, data, fmt="%.9g", delimiter=",")
        print(f"{time.perf_counter() - start:.6f}")
        return
    back = np.loadtxt(out, dtype=np.float32, delimiter=",", skiprows=1, ndmin=2)
    if back.shape == data.shape and np.array_equal(back.view(np.uint32), data.view(np.uint32)):
        print("identical")
    else:
        print(f"differ (shape {back.shape} vs {data.shape})")


if __name__ == "__main__":
    main()
