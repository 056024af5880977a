#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: every program in PREFIX/bin runs
# from there, its manual page is in PREFIX/share/man/man1 and shows with
# man, and the guide is in PREFIX/share/doc/keldar. With KELDAR_PYTHON set
# (the Python the module was built for), the package keldar imports from
# PREFIX/lib/python3/dist-packages and its xarray engine opens a database.
#   install.sh CMAKE BUILD_DIR PROGRAM_FILE...
# (the programs as built; an installed program whose --help offers
# --version must print the same version as the built one)
set -euo pipefail
cmake=$1 build=$2
shift 2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/keldar-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
if [[ -w $build ]]; then
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
else
  # A build folder this user may only read (the tests run as another user
  # than the one who built): the same installation, its list of installed
  # files written beside the prefix instead of into the build folder.
  mkdir "$prefix/.script"
  sed "s|\"$build/\${CMAKE_INSTALL_MANIFEST}\"|\"$prefix/.script/\${CMAKE_INSTALL_MANIFEST}\"|" \
    "$build/cmake_install.cmake" >"$prefix/.script/cmake_install.cmake"
  grep -q "$prefix/.script/" "$prefix/.script/cmake_install.cmake"
  "$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -P "$prefix/.script/cmake_install.cmake" >/dev/null
  rm -rf "$prefix/.script"
fi
failed=0
fail() { echo "$*"; failed=1; }
names=()
for file in "$@"; do
  program=$(basename "$file")
  names+=("$program")
  [[ -x $prefix/bin/$program ]] || fail "not installed: bin/$program"
  [[ -f $prefix/share/man/man1/$program.1 ]] || fail "not installed: share/man/man1/$program.1"
  "$prefix/bin/$program" --help >/dev/null || fail "$program --help fails when installed"
  if grep -q -- '--version' <<<"$("$file" --help)"; then
    built=$("$file" --version)
    installed=$("$prefix/bin/$program" --version) || fail "$program --version fails when installed"
    [[ -n $built && $installed == "$built" ]] ||
      fail "the installed $program is not the one built: '$installed', built '$built'"
  fi
  if command -v man >/dev/null 2>&1; then
    shown=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null | head -n 5) || true
    name=$(tr '[:lower:]' '[:upper:]' <<<"$program")
    grep -q "^$name(1)" <<<"$shown" || fail "man -l does not show the page of $program"
  fi
done
[[ -f $prefix/share/doc/keldar/USING.md ]] || fail "not installed: share/doc/keldar/USING.md"
if [[ -n ${KELDAR_PYTHON:-} ]]; then
  site=$prefix/lib/python3/dist-packages
  names+=("python:keldar")
  "$prefix/bin/mkdyn" -q -o "$prefix/run7.dyn" --results 3 --steps 50
  check='
import importlib.metadata, sys, xarray, keldar
site, path = sys.argv[1:]
assert keldar.__file__.startswith(site + "/keldar/"), keldar.__file__
assert importlib.metadata.version("keldar") == keldar.__version__
ds = xarray.open_dataset(path, engine="keldar")
assert ds["values"].shape == (50, 3) and ds["time"].attrs["units"] == "s", ds
'
  (cd / && PYTHONPATH=$site "$KELDAR_PYTHON" -c "$check" "$site" "$prefix/run7.dyn") ||
    fail "the package keldar installed in lib/python3/dist-packages does not work"
fi
if ((failed)); then exit 1; fi
echo "installed and checked: ${names[*]}"
