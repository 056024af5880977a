"""Runs the worked example of docs/USING.md as a reader would, and checks
that the guide's printed output and every decimal number in the example's
text are what the commands give (to 1e-5 relative); the same for the
section on full precision with dyn, run in the example's directory. Also
runs the example's recipe where the end index drops the last value, the
guide's reader of files with a count line, and the dyn info line that the
work-array section shows.

    worked_example.py USING.md BIN_DIR...

BIN_DIR: directories holding the built keldar, mkdyn and dyn. Exit status
77 (skipped) when this Python has no numpy.
"""
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for", sys.executable, "- the worked example is not run")
    sys.exit(77)

NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")
DECIMAL = re.compile(r"(?<![\w.])\d+\.\d+(?![\w.])")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def section(text, title):
    """The text of the '## ' section whose title starts with `title`."""
    parts = re.split(r"^## ", text, flags=re.M)
    found = [p for p in parts if p.startswith(title)]
    if len(found) != 1:
        sys.exit(f"USING.md: no single section '{title}'")
    return found[0]


def blocks(text, kind):
    return [body for info, body in FENCE.findall(text) if info == kind]


def close(a, b):
    return abs(a - b) <= 1e-5 * max(abs(a), abs(b))


def same_output(actual, expected):
    """Line by line: the same words, the numbers within 1e-5 relative."""
    a_lines, e_lines = actual.splitlines(), expected.splitlines()
    if len(a_lines) != len(e_lines):
        return False
    for a, e in zip(a_lines, e_lines):
        if NUMBER.sub("#", a) != NUMBER.sub("#", e):
            return False
        if not all(close(float(x), float(y)) for x, y in zip(NUMBER.findall(a), NUMBER.findall(e))):
            return False
    return True


def run_shell(script, cwd, env):
    r = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd, env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"the commands failed ({r.returncode}):\n{script}\n{r.stderr}")


def run_python(code, cwd):
    r = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"the guide's Python failed in {cwd}:\n{r.stderr}")
    return r.stdout


def run_example(text, out):
    """Checks the output `out` of the section `text` against the output it
    shows, and every decimal number of its prose against that output."""
    (printed,) = blocks(text, "text")
    if not same_output(out, printed):
        fail(f"the guide shows\n{printed}but the example prints\n{out}")
    numbers = [float(x) for x in NUMBER.findall(printed)]
    for x in DECIMAL.findall(FENCE.sub("", text)):
        if not any(close(float(x), y) for y in numbers):
            fail(f"the text of the example says {x}, which the example does not print")


def check_work_array_line(guide, work, env):
    """The database of the work-array example, made as the guide says, gets
    the dyn info line the guide shows: the last of the summary that dyn info
    starts with (up to the first empty line)."""
    text = section(guide, "How large a work array")
    (make,) = re.findall(r"`(mkdyn [^`]*)`", text)
    (shown,) = blocks(text, "text")
    name = re.search(r"-o (\S+)", make).group(1)
    run_shell(f"{make} -q\ndyn info {name} > info.txt", work, env)
    with open(os.path.join(work, "info.txt")) as f:
        lines = f.read().splitlines()
    summary = lines[: lines.index("")] if "" in lines else lines
    last = summary[-1] if summary else ""
    if last != shown.rstrip("\n"):
        fail(f"dyn info {name}: its summary ends with\n{last}\nbut the guide shows\n{shown}")


def main():
    guide_path, bin_dirs = sys.argv[1], [os.path.abspath(d) for d in sys.argv[2:]]
    guide = open(guide_path, encoding="utf-8").read()
    env = dict(os.environ, PATH=os.pathsep.join(bin_dirs + [os.environ.get("PATH", "")]))

    example = section(guide, "A worked example")
    (commands,) = blocks(example, "sh")
    (code,) = blocks(example, "python")

    with tempfile.TemporaryDirectory() as work:
        # The example as written, then the full-precision section in the
        # same directory (it reads the example's files).
        run_shell(commands, work, env)
        run_example(example, run_python(code, work))
        precise = section(guide, "Full precision with dyn")
        (precise_commands,) = blocks(precise, "sh")
        (precise_code,) = blocks(precise, "python")
        run_shell(precise_commands, work, env)
        run_example(precise, run_python(precise_code, work))

        # A step of 0.1: the end index drops the last of 1000 values, and
        # the recipe still matches every line of keldar's (its assertions).
        other = os.path.join(work, "dt01")
        os.mkdir(other)
        run_shell(re.sub(r"^(mkdyn .*)$", r"\1 --dt 0.1", commands, flags=re.M), other, env)
        if "NP = 999, M = 1024" not in run_python(code, other):
            fail("with a step of 0.1 the recipe does not analyse 999 of 1000 values")

        # The reader of time histories with or without a count line.
        scope = {}
        (reader,) = blocks(section(guide, "Time histories that start with a count line"), "python")
        exec(reader, scope)
        read_pairs = scope["read_pairs"]
        counted = os.path.join(work, "counted")
        os.mkdir(counted)
        run_shell("mkdyn -q -o run8.dyn --case 0\n"
                  "printf 'run8\\n2\\n3\\n1\\n1\\nc1.txt\\n0\\n2\\n3\\n2\\n1\\nc2.txt\\n0\\n0\\n'"
                  " | keldar 10 > session.txt", counted, env)
        for name, count, rows in (("c1.txt", 1000, 334), ("c2.txt", 97, 33)):
            path = os.path.join(counted, name)
            with open(path) as f:
                first = f.readline()
            if first != f"{count:8d}\n":
                fail(f"{name} does not start with the count line {count}: {first!r}")
            pairs = read_pairs(path)
            if pairs.shape != (rows, 2) or not np.array_equal(pairs, np.loadtxt(path, skiprows=1)):
                fail(f"read_pairs({name}) gives {pairs.shape}, not the {rows} pairs")
        plain = read_pairs(os.path.join(work, "r1.txt"))
        if plain.shape != (1000, 2) or not np.array_equal(plain, np.loadtxt(os.path.join(work, "r1.txt"))):
            fail(f"read_pairs of a file without a count line gives {plain.shape}")

        sized = os.path.join(work, "sized")
        os.mkdir(sized)
        check_work_array_line(guide, sized, env)

    if failures:
        sys.exit(1)
    print("the worked example of", guide_path, "gives what the guide says")


main()
