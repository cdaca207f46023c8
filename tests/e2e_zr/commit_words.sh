#!/usr/bin/env bash
# What a run tells after a path's commit that fails at its end or part way: an input/output
# error at the sync of the folder after SQLite's commit point (every table already new), and a
# folder whose full name is too long for a commit across files, committed table by table, with
# a later table held past the wait; commit_words.py says what each must show.
#
# commit_words.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
COMMIT_WORDS_SOURCE=$SOURCE python3 "$SOURCE/tests/e2e_zr/commit_words.py" "$ZR" "$WORK"
