#!/usr/bin/python3
"""Runs every test of a build directory as a user who is not root.

    run_as_user.py BUILD_DIR USER HOME_DIR JOBS

The tests are those `ctest --show-only=json-v1` lists, each run as ctest
runs it (its command, working directory, environment and timeout), but as
USER through setpriv, with HOME and TMPDIR set to HOME_DIR. ctest itself
cannot run there: the build directory belongs to root and the user can
only read it. A test that exits with its SKIP_RETURN_CODE, or prints what
its SKIP_REGULAR_EXPRESSION matches, counts as skipped. Prints one line
per failed test (its output after it) and a summary; exits 1 when a test
failed.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys


def tests_of(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        yield test["name"], test["command"], props


def run(name, command, props, user, home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": home,
           "LANG": "C.UTF-8", "USER": user, "LOGNAME": user}
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    for key in ("KELDAR_THREADS",):
        if key in os.environ:
            env.setdefault(key, os.environ[key])
    argv = ["setpriv", "--reuid=" + user, "--regid=" + user_group(user), "--clear-groups",
            "--"] + command
    try:
        done = subprocess.run(argv, cwd=props.get("WORKING_DIRECTORY"), env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=float(props.get("TIMEOUT", 1500)))
    except subprocess.TimeoutExpired:
        return name, "failed", "timed out"
    output = done.stdout + done.stderr
    if "SKIP_RETURN_CODE" in props and done.returncode == int(props["SKIP_RETURN_CODE"]):
        return name, "skipped", output
    if done.returncode == 0 and any(re.search(r, output)
                                    for r in props.get("SKIP_REGULAR_EXPRESSION", [])):
        return name, "skipped", output
    return name, "passed" if done.returncode == 0 else "failed", output


def user_group(user):
    return subprocess.run(["id", "-gn", user], check=True, capture_output=True,
                          text=True).stdout.strip()


def main():
    build, user, home, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(run, n, c, p, user, home) for n, c, p in tests_of(build)]
        for future in concurrent.futures.as_completed(futures):
            name, verdict, output = future.result()
            counts[verdict] += 1
            if verdict == "failed":
                print(f"as {user}: {name} FAILED\n{output}", flush=True)
    print(f"as {user}: {counts['passed']} passed, {counts['failed']} failed, "
          f"{counts['skipped']} skipped")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
