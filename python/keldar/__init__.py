"""keldar: results databases (.dyn files) read into numpy, pandas and xarray.

    with keldar.open("run7.dyn") as db:
        t, v = db.read(select="Node 12 *", start=1.0, stop=2.0)

keldar.open gives a Database (see its methods); keldar.dask reads many
databases on dask; xarray.open_dataset(path, engine="keldar") opens one
as an xarray Dataset. pandas, xarray and dask are imported only by the
calls that need them.
"""

import importlib

from ._database import Database, open
from ._errors import (
    DamagedError,
    Error,
    InterruptedReadError,
    MissingFileError,
    NotADatabaseError,
    OutputError,
    RefusedError,
    TooLargeError,
)
from ._keldar import __version__

__all__ = [
    "Database",
    "DamagedError",
    "Error",
    "InterruptedReadError",
    "MissingFileError",
    "NotADatabaseError",
    "OutputError",
    "RefusedError",
    "TooLargeError",
    "open",
]


def __getattr__(name):
    # The submodules that import dask or xarray, loaded when first named.
    if name in ("dask", "xarray_backend"):
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
