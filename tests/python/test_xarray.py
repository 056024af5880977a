"""The xarray backend, found through the package's entry point: the
Dataset of to_xarray, its values read only when used."""

import subprocess
import sys

import numpy as np
import xarray as xr

import keldar
from conftest import dyn_csv, mkdyn, same_bits


def test_open_dataset_with_the_keldar_engine(tmp_path):
    path = mkdyn(tmp_path / "run7.dyn", "--results", 5, "--steps", 700, "--pack", 64)
    _, t, v = dyn_csv(path)
    ds = xr.open_dataset(path, engine="keldar")
    with keldar.open(path) as db:
        eager = db.to_xarray()
    assert ds["values"].variable._in_memory is False
    # Indexing reads what it needs, in any order.
    assert same_bits(ds["values"].sel(result=3).values, v[:, 2])
    assert same_bits(ds["values"][10:20:3, ::-2].values, v[10:20:3, ::-2])
    assert same_bits(ds["values"].isel(time=5, result=[4, 0, 4]).values, v[5, [4, 0, 4]])
    assert ds.load().identical(eager)
    assert same_bits(ds["time"].values, t) and ds["time"].attrs["units"] == "s"
    assert xr.open_dataset(path, engine="keldar", drop_variables=["values"]).data_vars == {}


def test_the_engine_is_registered_and_guesses_dyn_files(tmp_path):
    path = mkdyn(tmp_path / "guess.dyn", "--results", 2, "--steps", 30)
    assert "keldar" in xr.backends.list_engines()
    entry = keldar.xarray_backend.KeldarBackendEntrypoint()
    assert entry.guess_can_open(path) and not entry.guess_can_open("run.h5")
    # Without an engine named, xarray asks the backends (in a fresh
    # process: the guess is made from the installed entry points).
    code = f"import xarray; print(xarray.open_dataset({path!r})['values'].shape)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "(30, 2)"
    assert np.isclose(xr.open_dataset(path, engine="keldar").attrs["step"], 0.01)
