"""Failures: one exception class per kind, the text dyn prints, the code
where there is one; selections and windows that do not fit."""

import errno
import os
import pickle
import re

import pytest

import keldar
from conftest import same_bits, dyn_failure, mkdyn


def damaged_files(d):
    """(path, class) for a file of each kind of failure that reading meets."""
    plain = mkdyn(d / "plain.dyn", "--steps", 100, "--results", 3)
    cut = d / "cut.dyn"
    cut.write_bytes(open(plain, "rb").read()[:30000])
    text = d / "text.dyn"
    text.write_text("x" * 3000)
    tiny = d / "tiny.dyn"
    tiny.write_text("hello\n")
    return [
        (str(d / "missing.dyn"), keldar.MissingFileError),
        (str(d), keldar.RefusedError),
        (str(text), keldar.NotADatabaseError),
        (str(tiny), keldar.NotADatabaseError),
        (mkdyn(d / "no_mstru.dyn", "--omit", "MSTRU"), keldar.DamagedError),
        (mkdyn(d / "no_names.dyn", "--omit", "ICKELD"), keldar.DamagedError),
        (mkdyn(d / "dropped.dyn", "--drop-step", 5, "--steps", 20), keldar.DamagedError),
        (str(cut), keldar.DamagedError),
        (mkdyn(d / "short.dyn", "--keldar-len", 3), keldar.DamagedError),
        (mkdyn(d / "huge.dyn", "--param", "nDRpack=1000000000", "--results", 3, "--steps", 10),
         keldar.TooLargeError),
    ]


def first_failure(path):
    """The exception of opening and reading the whole database."""
    try:
        with keldar.open(path) as db:
            db.read()
    except keldar.Error as e:
        return e
    raise AssertionError(f"{path} was read")


def test_each_kind_raises_its_class_with_dyn_text_and_code(tmp_path):
    for path, cls in damaged_files(tmp_path):
        e = first_failure(path)
        said = dyn_failure(path)
        assert type(e) is cls, (path, said)
        assert e.path == path and f"{path}: {e.text}" == said
        code = re.search(r"\(code (\d+)\)$", said)
        assert e.code == (int(code.group(1)) if code else None), said
        assert e.kind == cls.kind
        if cls is keldar.MissingFileError:
            assert isinstance(e, FileNotFoundError) and e.errno == errno.ENOENT
            assert e.filename == path and e.text == "No such file or directory"
        else:
            assert str(e) == said and not isinstance(e, OSError)


def test_exceptions_survive_pickling(tmp_path):
    # Tasks on worker processes raise them in the client.
    for path, cls in damaged_files(tmp_path)[:5]:
        e = first_failure(path)
        back = pickle.loads(pickle.dumps(e))
        assert type(back) is cls and str(back) == str(e)
        assert (back.path, back.text, back.code, back.routine) == (e.path, e.text, e.code, e.routine)


def test_a_path_may_be_bytes_or_a_path_object(tmp_path):
    path = mkdyn(tmp_path / "ok.dyn", "--results", 2, "--steps", 10)
    for given in (path, os.fsencode(path), tmp_path / "ok.dyn"):
        with keldar.open(given) as db:
            assert db.steps == 10
    with pytest.raises(FileNotFoundError):
        keldar.open(tmp_path / "gone.dyn")


def test_selections_and_windows_that_do_not_fit(tmp_path):
    path = mkdyn(tmp_path / "ok.dyn", "--results", 3, "--steps", 10)
    with keldar.open(path) as db:
        for select, message in [
            (4, "no result 4: the database has results 1 to 3"),
            ([0, 1], "no result 0"),
            ([], "the selection is empty"),
            ("no such *", "the selection is empty"),
        ]:
            with pytest.raises(ValueError, match=re.escape(message)):
                db.read(select=select)
        with pytest.raises(ValueError, match="every must be at least 1"):
            db.read(every=0)
        with pytest.raises(TypeError):
            db.read(select=True)
        with pytest.raises(TypeError):
            db.read(select=1.5)
        for key in (0, 4, -1, "nope", True):
            with pytest.raises(KeyError):
                db[key]
        with pytest.raises(KeyError):
            db.spectrum(7)
        with pytest.raises(ValueError):
            db.spectrum(1, every=0)
        with pytest.raises(ValueError, match="lies after"):
            db.read(start=5, stop=1)


def test_a_database_replaced_after_opening_is_read_as_opened(tmp_path):
    path = mkdyn(tmp_path / "ok.dyn", "--results", 3, "--steps", 10)
    with keldar.open(path) as db:
        t, v = db.read()
        other = mkdyn(tmp_path / "other.dyn", "--results", 3, "--steps", 10, "--seed", 2)
        os.replace(other, path)
        t2, v2 = db.read()
        os.remove(path)
        t3, v3 = db.read()
    assert same_bits(t, t2) and same_bits(v, v2) and same_bits(t, t3) and same_bits(v, v3)
