"""The Python module's workloads of bench/run (PYTHONPATH names the package).

  python_bench.py open DYN          -> opens the database, reads nothing
  python_bench.py read DYN          -> db.read() of every result
  python_bench.py h5py H5           -> /time and /values of dyn's HDF5 into numpy
  python_bench.py check DYN H5      -> "identical" or "differ" (read against h5py)
  python_bench.py stats LIST W RUNS -> stats_many over the databases of LIST (one
                                       path a line) on W worker processes, and the
                                       serial loop: "<median many s> <median loop s>
                                       identical|differ", timed in the process after
                                       one untimed run of each
"""

import statistics
import sys
import time


def read(path):
    import keldar

    with keldar.open(path) as db:
        t, v = db.read()
    print(t.shape, v.shape)


def h5py_read(path):
    import h5py

    with h5py.File(path, "r") as f:
        t = f["time"][...]
        v = f["values"][...]
    print(t.shape, v.shape)
    return t, v


def check(dyn_path, h5_path):
    import numpy as np

    import keldar

    with keldar.open(dyn_path) as db:
        t, v = db.read()
    t5, v5 = h5py_read(h5_path)
    same = v.shape == v5.shape and np.array_equal(v.view(np.uint32), v5.view(np.uint32))
    same = same and np.array_equal(t.view(np.uint32), t5.view(np.uint32))
    print("identical" if same else "differ")


def stats(list_file, workers, runs):
    import logging

    import pandas as pd
    from distributed import Client, LocalCluster

    import keldar
    import keldar.dask

    with open(list_file) as f:
        paths = f.read().split()

    def loop():
        frames = []
        for p in paths:
            with keldar.open(p) as db:
                frame = db.stats()
            frame.insert(0, "file", p)
            frames.append(frame)
        return pd.concat(frames, ignore_index=True)

    def timed(job):
        job()
        seconds = []
        for _ in range(runs):
            start = time.perf_counter()
            result = job()
            seconds.append(time.perf_counter() - start)
        return statistics.median(seconds), result

    serial, ref = timed(loop)
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    with cluster, Client(cluster):
        many, got = timed(lambda: keldar.dask.stats_many(paths))
    print(f"{many:.6f} {serial:.6f} {'identical' if got.equals(ref) else 'differ'}")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "open":
        import keldar

        with keldar.open(args[0]) as db:
            print(len(db))
    elif mode == "read":
        read(args[0])
    elif mode == "h5py":
        h5py_read(args[0])
    elif mode == "check":
        check(args[0], args[1])
    elif mode == "stats":
        stats(args[0], int(args[1]), int(args[2]))
    else:
        sys.exit(f"python_bench.py: unknown mode {mode}")


if __name__ == "__main__":
    main()
