"""Memory that runs out inside the LP solver is met by the call's reserve: given back, it serves
CLP until its next check, where the call stops and fails as memory; CLP itself never sees a
failed allocation. Memory short before a call fails that instance as memory, and nothing else.

solver_shortage.py ZR WORK SOURCE

A library of two data paths, hotel1 and hotel2, one instance each, one chunk each. The test
build counts the C++ allocations made inside the LP solver's calls on their own
(BELU_FAIL_ALLOCATION_SCOPE=solver), the reserve a call sets aside first, and fails the N-th:
once (transient) or to the end of that call (persistent). For N inside the first LP of the run
(its load and its solve: hotel1's occupancy forecast in workflow 1, hotel1's bid-price LP in
workflow 2), and in workflow 2 the first simulation's LP and the occupancy forecast's LP after
the simulations, every run must end by itself with 0: no signal, no abort, no sanitizer
report, no block left unfreed (the solver's problem is the C library's memory, which the
failed chunk's pools do not give back: kept, it took the heap's top from every later hotel).
Then hotel1's instance fails as memory: this run's whole set with the instance at status 3 and
no other rows, and an ERROR naming the instance with memory as the cause, said once: no line
blames the LP ("Failed to solve the LP."), no ERROR that is not about memory; hotel2 is
published as the clean run does. When N is a call's reserve, the call never starts; for any
other N the call gave its reserve back (the test build says so), and what CLP took of it before
it stopped left a tenth of it unused: a failure at a solve's start runs presolve whole on the
reserve, one in its last allocations runs postsolve. In workflow 2 a solve that ran short in its
first half makes fewer allocations than the clean run's: it stopped.

The clean run also checks what the solver's reserve covers and what it costs: no call may hold
more than 80% of the measure its reserve is cut from, and the call that holds the largest share
must hold at least 40% of it (one twice as large would take from a run under a limit of address
space the room of solves that fit). Two runs per workflow fail the N-th allocation of the whole
run inside the LP, once and from then on: the solver never sees the failure either; four more
fail the first allocation after the LP's load and after its solve, the engine's own, while the
problem is still held, and in workflow 2 two the same after the simulation's solve and after
the forecast's. Workflow 2 runs those allocations of the whole run once more with the solver's
lines in the journal (TRACE='opt_debug_solver'), where each problem holds a message sink that
its freeing ends.

BELU_SOLVER_SHORTAGE=all tries every N of the LP (some thousands of runs). By default each of
the two calls gets its first few N, its last dozen (where CLP frees its working copies and
makes the model's own again: a failure there used to end the process) and a spread between,
persistent at every other one: about 100 runs, some 5 CPU-minutes under the sanitizers.
"""

import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor

from e2e_common import (ABNORMAL, copy_library, ended_badly, fail_now as fail, failures, jobs,
                        last_lines, run_zr, small_library, table_rows, whole_failed_set)

ZR, WORK, SOURCE = sys.argv[1:4]
EVERY = os.environ.get("BELU_SOLVER_SHORTAGE") == "all"
HEAD, TAIL, SPREAD = 1, 12, 3  # N of a call: its first, its last, and between
JOBS = jobs()
PATHS = ("hotel1", "hotel2")
# Lines that follow the memory error and say what became of the instance.
CONSEQUENCE = re.compile(r"is set to a fatal error state|encountered an error while doing")
PUBLISHING = re.compile(r"zr: phase 'chunk: publishing' from allocation (\d+)")
CALL = re.compile(r"zr: LP solver call (\d+) \((\w+)\): solver allocations (\d+)-(\d+), "
                  r"allocations (\d+)-(\d+), peak (\d+) bytes of (\d+) reserved")
# A call that gave its reserve back: the most it took of it at once, and the reserve's bytes then.
DRAWN = re.compile(r"zr: LP solver call \d+ \((\w+)\): solver allocations (\d+)-(\d+), .* "
                   r"(\d+) drawn of (\d+) after running short")
# What CLP may take of a given-back reserve before it stops: the rest is the reserve's margin.
DRAWN_SHARE = 0.9


def run(folder, workflow, trace, env_extra):
    # A run whose every allocation fails from some N on ends as memory, whatever it holds then.
    whole_run_ends = env_extra.get("BELU_FAIL_ALLOCATION_MODE") == "persistent" and \
        "BELU_FAIL_ALLOCATION_SCOPE" not in env_extra
    return run_zr(ZR, folder, "MAX_CPU_THREADS=1 MAX_NUM_INSTANCES=1 CURRENT_PERIOD=24472 "
                  "WORKFLOW=%d%s" % (workflow, " TRACE='%s'" % trace if trace else ""),
                  env_extra, leaks=not whole_run_ends)


def tables(folder):
    return table_rows(folder, RESULTS)


def trial_folder(tag):
    return copy_library(LIBRARY, os.path.join(WORK, tag))


def choose(first, last):
    """The N of one call's solver allocations first..last."""
    if EVERY:
        return list(range(first, last + 1))
    ns = set(range(first, min(first + HEAD, last + 1))) | set(range(max(first, last - TAIL + 1),
                                                                    last + 1))
    ns |= {first + (last - first) * k // (SPREAD + 1) for k in range(1, SPREAD + 1)}
    return sorted(ns)


def the_call(calls, n):
    """The kind and the first and last solver allocations of the clean run's call that makes
    the solver's N-th allocation."""
    return next((c[1], int(c[2]), int(c[3])) for c in calls if int(c[2]) <= n <= int(c[3]))


def check(index, workflow, trace, clean, env, what, stops):
    """stops: the clean run's call (the_call) whose own allocation fails, after its reserve was
    set aside: the call gives its reserve back and stops; None for any other allocation."""
    # As long a path as the clean run's: the run's own count of allocations depends on it.
    folder = trial_folder("%s%d-%05d" % ("tr" if trace else "wf", workflow, index))
    # A call that stops says what it took of its reserve (the test build's count of allocations).
    code, out, err = run(folder, workflow, trace, dict(env, BELU_COUNT_ALLOCATIONS="1") if stops
                         else env)
    text = out + err
    problems = ended_badly(code, text, ABNORMAL + ("double free", "Failed to solve"))
    now = {p: tables(os.path.join(folder, p)) for p in PATHS}
    persistent_run = env.get("BELU_FAIL_ALLOCATION_MODE") == "persistent" and \
        "BELU_FAIL_ALLOCATION_SCOPE" not in env
    if stops:
        n = int(env["BELU_FAIL_ALLOCATION"])
        calls = [m.groups() for m in DRAWN.finditer(err) if int(m.group(2)) <= n <= int(m.group(3))]
        if not calls or int(calls[0][3]) < 0:
            problems.append("the call did not give its reserve back")
        elif int(calls[0][3]) > DRAWN_SHARE * int(calls[0][4]):
            problems.append("the %s call took %s bytes of a given-back reserve of %s" %
                            (calls[0][0], calls[0][3], calls[0][4]))
        kind, first, last = stops
        # A solve with presolve that ran short in its first half stops at CLP's next check,
        # short of the allocations of the clean run's (which a solve that went on to its end
        # makes all). Workflow 1's small LP, solved without presolve, makes all of its own
        # before its first check.
        made = int(calls[0][2]) - int(calls[0][1]) if calls else 0
        if calls and workflow == 2 and kind == "solve" and n <= (first + last) // 2 and \
                made >= last - first:
            problems.append("the solve ran short at its allocation %d of %d and did not stop "
                            "(%d allocations)" % (n - first + 1, last - first + 1, made + 1))
    if persistent_run:
        # Every allocation of the run fails from N on: the run ends as memory, no path holds
        # anything but its earlier tables (none) or a whole failed set.
        if code is not None and code > 0 and "memory" not in text.lower():
            problems.append("the run failed without saying memory ran out")
        for p in PATHS:
            if now[p] and not whole_failed_set(now[p]):
                problems.append("%s holds a part of a set: %s" % (p, sorted(now[p])))
    elif trace and now == clean and "ERROR" not in out:
        # The allocation was a solver line's, which a run leaves out when memory is short: the
        # solve is a solve.
        if code != 0:
            problems.append("the run ended with %s" % code)
    else:
        if code != 0:
            problems.append("the run ended with %s" % code)
        if not whole_failed_set(now["hotel1"]):
            problems.append("hotel1's instance did not fail as memory: %s" % sorted(now["hotel1"]))
        if now["hotel2"] != clean["hotel2"]:
            problems.append("hotel2 is not published as in the clean run")
        errors = [line for line in out.splitlines() if "ERROR" in line]
        if not any("memory" in e.lower() and "instance 1" in e for e in errors):
            problems.append("no ERROR names instance 1 with memory as the cause")
        blame = [e for e in errors if "memory" not in e.lower() and not CONSEQUENCE.search(e)]
        if blame:
            problems.append("an ERROR that is not about memory: %s" % blame[0])
    shutil.rmtree(folder, ignore_errors=True)
    if problems:
        fail("workflow %d%s, %s: %s\n%s" % (workflow, " with TRACE='%s'" % trace if trace else "",
                                             what, "; ".join(problems), last_lines(text, 20)))


def scenario(workflow, trace=""):
    """The cases of a workflow. With trace (the solver's own lines in the journal, which makes
    each problem hold a message sink), only the run's allocations after the first LP's load,
    inside its solve and after it."""
    folder = trial_folder("%s%d-clean" % ("tr" if trace else "wf", workflow))
    code, out, err = run(folder, workflow, trace, {"BELU_COUNT_ALLOCATIONS": "1"})
    if code != 0:
        fail("workflow %d: the clean run ended with %s\n%s%s" % (workflow, code, out, err))
        return []
    clean = {p: tables(os.path.join(folder, p)) for p in PATHS}
    shutil.rmtree(folder, ignore_errors=True)
    calls = [m.groups() for m in CALL.finditer(err)]
    for call, kind, _, _, _, _, peak, reserved in calls:
        if int(peak) > 0.8 * int(reserved):
            fail("workflow %d: solver call %s (%s) held %s bytes of a reserve of %s" %
                 (workflow, call, kind, peak, reserved))
    largest = max((int(c[6]) / int(c[7]) for c in calls), default=0)
    if largest < 0.4:
        fail("workflow %d: no solver call held 40%% of its reserve (at most %.3f)" %
             (workflow, largest))
    # The run's first LP: its load and its solve.
    if [c[1] for c in calls[:2]] != ["load", "solve"]:
        fail("workflow %d: the first solver calls are %s" % (workflow, [c[1] for c in calls[:2]]))
        return []
    first, last = int(calls[0][2]), int(calls[1][3])
    run_first, run_last = int(calls[1][4]), int(calls[1][5])
    cases = []
    ns = choose(int(calls[0][2]), int(calls[0][3])) + choose(int(calls[1][2]), int(calls[1][3]))
    # A call's first solver allocation is its reserve.
    reserves = {int(c[2]) for c in calls}
    for i, n in enumerate(ns if not trace else []):
        # Persistent at every other N: a run costs seconds under the sanitizers.
        for mode in ("transient", "persistent") if EVERY or i % 2 else ("transient",):
            cases.append((workflow, trace, clean, {"BELU_FAIL_ALLOCATION_SCOPE": "solver",
                                                   "BELU_FAIL_ALLOCATION": str(n),
                                                   "BELU_FAIL_ALLOCATION_MODE": mode},
                          "solver allocation %d (%s)" % (n, mode),
                          None if n in reserves else the_call(calls, n)))
    # The whole run's count, inside the LP's solve.
    middle = (run_first + run_last) // 2
    run_ns = [(int(calls[0][5]) + 1, "the first after the LP's load"),
              (middle, "inside the LP's solve"), (run_last + 1, "the first after the LP's solve")]
    if workflow == 2 and not trace:
        # The first simulation's LP (a copy of the first), which a task of its own solves, and
        # the occupancy forecast's LP of the work after the simulations: hotel1's last LP,
        # before its chunk publishes.
        publishing = int(PUBLISHING.search(err).group(1))
        hotel1 = [c for c in calls if int(c[5]) < publishing]
        for lp, pair in (("the simulation", calls[2:4]), ("the forecast after the simulations",
                                                           hotel1[-2:])):
            if len(hotel1) < 6 or [c[1] for c in pair] != ["load", "solve"]:
                fail("workflow 2: the solver calls of %s are %s" % (lp, [c[1] for c in pair]))
                return []
            for call in pair:
                a, b = int(call[2]), int(call[3])
                for n, mode in ((a, "transient"), ((a + b) // 2, "persistent"), (b, "transient")):
                    cases.append((workflow, trace, clean,
                                  {"BELU_FAIL_ALLOCATION_SCOPE": "solver",
                                   "BELU_FAIL_ALLOCATION": str(n),
                                   "BELU_FAIL_ALLOCATION_MODE": mode},
                                  "solver allocation %d of %s (%s)" % (n, lp, mode),
                                  None if n == a else the_call(calls, n)))
            run_ns.append((int(pair[1][5]) + 1, "the first after the solve of %s" % lp))
    for n, where in run_ns:
        # Inside a solver call an allocation is the solver's, whose reserve stops the call
        # (the first after the load may be the solve's first already), or a solver line's.
        for mode in ("transient", "persistent"):
            cases.append((workflow, trace, clean, {"BELU_FAIL_ALLOCATION": str(n),
                                                   "BELU_FAIL_ALLOCATION_MODE": mode},
                          "allocation %d of the run, %s (%s)" % (n, where, mode), None))
    print("workflow %d%s: the first LP makes solver allocations %d-%d, %d cases" %
          (workflow, " with TRACE='%s'" % trace if trace else "", first, last, len(cases)),
          flush=True)
    return cases


LIBRARY = os.path.join(WORK, "lib")
small_library(ZR, SOURCE, os.path.join(WORK, "csv"), LIBRARY)
RESULTS = ("bid_price", "bid_price_vector", "occupancy_revenue_forecast", "optimization_status",
           "overbooking", "price_decision", "protection_level")

cases = scenario(1) + scenario(2) + scenario(2, "opt_debug_solver")
with ThreadPoolExecutor(JOBS) as pool:
    list(pool.map(lambda c: check(c[0], *c[1]), enumerate(cases)))
print("solver_shortage: %d runs, %d failures" % (len(cases), len(failures)))
sys.exit(1 if failures else 0)
