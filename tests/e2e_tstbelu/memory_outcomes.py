#!/usr/bin/env python3
"""TSTBELU under allocations that the test build fails (BELU_FAIL_ALLOCATION=N, once or with
BELU_FAIL_ALLOCATION_MODE=persistent from then on): what the summary counts and the statement's
return code agree with what happened.

Each case is a run text, a phase of the run (where BELU_COUNT_ALLOCATIONS=1 says it begins:
a test's load of an instance folder, the tests' report), the modes, how many N of the phase
to fail, and what every such run must hold:

- a case whose instance folder could not be loaded ("the case cannot go on") is counted as
  failed: the summary never says every test passed;
- the tests' report: a line that cannot be printed for lack of memory changes no outcome and
  no return code (the statement ends with 0, and a summary that is printed says the test
  passed).

Every statement ends by itself with return code 0. N is counted and failed in folders of the
same path length.

memory_outcomes.py ZR MODULE_DIR INPUT_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ZR, MODULES, INPUT = sys.argv[1:4]
TIMEOUT = 240
JOBS = max(1, len(os.sched_getaffinity(0)) // 2)
SUMMARY = re.compile(r"^Total Tests: (\d+), +Passed: (\d+), +Failed: (\d+)$", re.M)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def run(folder, run_text, env_extra):
    """A fresh copy of the input in folder (a name as long as every other run's), run there."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "output"))
    shutil.copytree(INPUT, os.path.join(folder, "input"))
    # The RLP test reads its instance folders by a path relative to the working directory.
    os.symlink("input/unit_tests", os.path.join(folder, "unit_tests"))
    env = dict(os.environ)
    env.update(env_extra)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    statement = "TSTBELU RUN='%s' INPUT='%s/input' OUTPUT='%s/output';" % (run_text, folder,
                                                                          folder)
    try:
        done = subprocess.run([ZR, "--modpath", MODULES, "-e", statement], cwd=folder, env=env,
                              capture_output=True, text=True, errors="replace",
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout + done.stderr


def ended_with_zero(code, out):
    if code is None:
        return "did not end within %d s" % TIMEOUT
    if code != 0 or "ended with return code 0" not in out:
        return "ended with %s" % code
    for bad in ("terminate called", "AddressSanitizer", "runtime error", "ended abnormally"):
        if bad in out:
            return "printed '%s'" % bad
    return None


def summary_check(required, wrong):
    """A check: the statement ends with 0, and its summary line (which a run may lack only when
    not required) is not wrong(summary, out), which gives the problem or None."""
    def check(code, out):
        problem = ended_with_zero(code, out)
        if problem is not None:
            return problem
        summary = SUMMARY.search(out)
        if summary is None:
            return "no summary line" if required else None
        return wrong(summary, out)
    return check


def uncounted_case(summary, out):
    if "the case cannot go on" in out and summary.group(3) == "0":
        return "a case could not go on, and the summary says: %s" % summary.group(0)
    return None


def counted_failure(summary, out):
    if summary.group(3) != "0":
        return "the summary counts a failure: %s" % summary.group(0)
    return None


check_case_counted = summary_check(True, uncounted_case)
check_report = summary_check(False, counted_failure)


# name, run text, phase (its first occurrence), modes, number of N (0: every N), check
CASES = [
    ("the first load of rlpInstance4", "tst_belu_opt_rlp",
     "instance folder unit_tests/belu/rlpInstance4", ("transient",), 8, check_case_counted),
    ("the tests' report", "tst_data_type", "report of the tests", ("transient", "persistent"), 24,
     check_report),
]


def chosen(index, work):
    name, run_text, phase, modes, count, _ = CASES[index]
    code, out = run(os.path.join(work, "run-%d-count" % index), run_text,
                    {"BELU_COUNT_ALLOCATIONS": "1"})
    total = re.search(r"zr: (\d+) allocations counted", out)
    if code != 0 or total is None:
        fail("%s: the clean run ended with %s\n%s" % (name, code, out[-2000:]))
        return []
    marks = [(m.group(1), int(m.group(2)))
             for m in re.finditer(r"zr: phase '([^']*)' from allocation (\d+)", out)]
    found = [i for i, (label, _) in enumerate(marks) if label == phase]
    if not found:
        fail("%s: the clean run has no phase '%s'" % (name, phase))
        return []
    start = marks[found[0]][1]
    end = marks[found[0] + 1][1] if found[0] + 1 < len(marks) else int(total.group(1)) + 1
    if count == 0 or end - start <= count:
        ns = range(start, end)
    else:
        ns = sorted({start + (end - start - 1) * k // (count - 1) for k in range(count)})
    return [(index, n, mode) for n in ns for mode in modes]


def one(task, work):
    index, n, mode, k = task
    name, run_text, _, _, _, check = CASES[index]
    folder = os.path.join(work, "run-%d-%05d" % (index, k))
    code, out = run(folder, run_text, {"BELU_FAIL_ALLOCATION": str(n),
                                       "BELU_FAIL_ALLOCATION_MODE": mode})
    shutil.rmtree(folder, ignore_errors=True)
    problem = check(code, out)
    if problem is not None:
        fail("%s, allocation %d (%s): %s\n%s" % (name, n, mode, problem, "\n".join(
            "    out: " + line for line in out.splitlines()[-15:])))


def main():
    work = tempfile.mkdtemp()
    try:
        tasks = []
        for i in range(len(CASES)):
            tasks += [(index, n, mode, len(tasks) + k)
                      for k, (index, n, mode) in enumerate(chosen(i, work))]
        with ThreadPoolExecutor(JOBS) as pool:
            list(pool.map(lambda t: one(t, work), tasks))
        print("%d passed, %d failed" % (len(tasks) - len(failures), len(failures)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
