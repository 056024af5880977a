"""Reads one of dyn's HDF5 files back as the readers engineers use do.

  hdf5_read.py netcdf FILE        xarray (engine h5netcdf, no options): one
                                  line per fact, for the test to compare
  hdf5_read.py chunks FILE COPY   every stored chunk of /time and /values
                                  against those of COPY, a file the library
                                  writes here from the same arrays with
                                  the same chunks, shuffled and deflated at
                                  level 6

Run by tests/dyn with Debian's /usr/bin/python3 (h5py, h5netcdf, xarray).
"""
import json
import sys

import h5py
import numpy as np


def netcdf(path):
    import xarray as xr

    with xr.open_dataset(path, engine="h5netcdf") as ds:
        values = ds["values"]
        print("dims", " ".join(values.dims))
        print("sizes", ds.sizes["time"], ds.sizes["result"])
        print("units", json.dumps(ds["time"].attrs.get("units")))
        print("result", " ".join(str(int(r)) for r in ds["result"].values))
        print("names", json.dumps([str(n) for n in ds["names"].values]))
        print("attributes", " ".join(sorted(ds.attrs)))
        print("grid", json.dumps(ds.attrs["grid"]), "steps", int(ds.attrs["steps"]))
        # The arrays as xarray reads them are the stored ones, bit for bit.
        with h5py.File(path, "r") as f:
            same = np.array_equal(
                values.values.view(np.uint32), f["values"][...].view(np.uint32)
            ) and np.array_equal(ds["time"].values.view(np.uint32), f["time"][...].view(np.uint32))
        print("arrays", "stored" if same else "DIFFER")


def chunks(path, copy):
    with h5py.File(path, "r") as f, h5py.File(copy, "w") as c:
        for name in ("time", "values"):
            d = f[name]
            print(name, "filters", d.shuffle, d.compression, d.compression_opts)
            r = c.create_dataset(
                name,
                data=d[...],
                chunks=d.chunks,
                maxshape=d.maxshape,
                shuffle=True,
                compression="gzip",
                compression_opts=6,
            )
            count = d.id.get_num_chunks()
            differ = 0
            for i in range(count):
                info = d.id.get_chunk_info(i)
                ours = d.id.read_direct_chunk(info.chunk_offset)
                theirs = r.id.read_direct_chunk(info.chunk_offset)
                if ours != theirs:
                    differ += 1
            print(name, "chunks", count, "differ", differ)


if __name__ == "__main__":
    if sys.argv[1] == "netcdf":
        netcdf(sys.argv[2])
    else:
        chunks(sys.argv[2], sys.argv[3])
