#!/usr/bin/env python3
"""Fails when an engine source includes a header from a layer above its own.

Layers, bottom up: base and messages; service/io (data access); service/runtime (chunks, tasks,
the main instance); numeric; model; lp (the LP driver); decomposition (workflow 1 and what the
workflows share); lp/rlp and lp/timedp (workflows 2 and 3); service (engine entry, optimisation
service, result writers); procs and testext (statements and the test engine).

Usage: check_layers.py SRC_DIR   (the folder holding base/, service/, ...)
"""
import os
import re
import sys

ENGINE_BELOW_SERVICE = ["base", "messages", "service/io", "service/runtime", "numeric", "model",
                        "lp", "decomposition", "lp/rlp", "lp/timedp"]

# What each layer may include, itself among them.
ALLOWED = {
    "base": {"base"},
    "messages": {"messages"},
    "service/io": {"base", "service/io"},
    "service/runtime": {"base", "service/io", "service/runtime"},
    "numeric": {"base", "numeric"},
    "model": {"base", "messages", "service/io", "service/runtime", "numeric", "model"},
    "lp": {"base", "lp"},
}
ALLOWED["decomposition"] = ALLOWED["model"] | {"lp", "decomposition"}
ALLOWED["lp/rlp"] = ALLOWED["decomposition"] | {"lp/rlp"}
ALLOWED["lp/timedp"] = ALLOWED["decomposition"] | {"lp/timedp"}
ALLOWED["service"] = set(ENGINE_BELOW_SERVICE) | {"service"}
# The TSTBELU front end fills the test engine's instance record.
ALLOWED["procs"] = ALLOWED["service"] | {"procs", "testext"}
ALLOWED["testext"] = ALLOWED["service"] | {"testext"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer of a path below the source folder: the longest layer name it starts with."""
    best = None
    for name in ALLOWED:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    faults = []
    files = 0
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                faults.append(f"{rel}: in no layer (add its folder to {os.path.basename(__file__)})")
                continue
            files += 1
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    theirs = layer_of(target)
                    if theirs is None:
                        # A header beside the file, or one of the host's.
                        continue
                    if theirs not in ALLOWED[own]:
                        faults.append(f"{rel}:{number}: includes \"{target}\" ({theirs}),"
                                      f" a layer {own} may not use")
    for fault in faults:
        print(fault)
    print(f"{files} files checked, {len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
