"""The anchor of dyn's compressed HDF5 export: h5py writing the same arrays.

  h5py_anchor.py time SOURCE.h5 OUT.h5     reads /time and /values of
      SOURCE (dyn's uncompressed export) into memory, then writes them to
      OUT as h5py does with gzip (level 6) and shuffle, in the chunks of
      SOURCE; prints the seconds of the writing alone
  h5py_anchor.py compare DYN.h5 OUT.h5     the stored chunks of dyn's
      --gzip file against those of OUT: "identical" or how many differ

Run with Debian's /usr/bin/python3 (python3-h5py).
"""
import sys
import time

import h5py


def write(source, out):
    with h5py.File(source, "r") as f:
        arrays = {name: (f[name][...], f[name].chunks) for name in ("time", "values")}
    start = time.perf_counter()
    with h5py.File(out, "w") as f:
        for name, (data, chunks) in arrays.items():
            f.create_dataset(name, data=data, chunks=chunks, compression="gzip",
                             compression_opts=6, shuffle=True)
    print("%.6f" % (time.perf_counter() - start))


def compare(ours, theirs):
    differ = chunks = 0
    with h5py.File(ours, "r") as a, h5py.File(theirs, "r") as b:
        for name in ("time", "values"):
            x, y = a[name].id, b[name].id
            for i in range(x.get_num_chunks()):
                offset = x.get_chunk_info(i).chunk_offset
                chunks += 1
                if x.read_direct_chunk(offset) != y.read_direct_chunk(offset):
                    differ += 1
    print("identical (%d chunks)" % chunks if differ == 0 else "%d of %d chunks DIFFER" % (differ, chunks))


if __name__ == "__main__":
    (write if sys.argv[1] == "time" else compare)(sys.argv[2], sys.argv[3])
