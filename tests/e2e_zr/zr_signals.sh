#!/usr/bin/env bash
# Every signal that ends zr import half-way over an existing table (SIGHUP: a closed terminal,
# SIGINT, SIGQUIT, SIGPIPE, SIGTERM) ends it as that signal does (exit 128 + its number), with
# the earlier table byte for byte as it was and no temporary table file left beside it. The
# signal is sent once the import has begun writing its temporary file, and a case counts only
# if the signal met the import half-way.
#
# zr_signals.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"
cd "$WORK" || exit 1
# SIGQUIT's default action dumps core.
ulimit -c 0

printf 'id:double,name:char(40)\n1,earlier\n' > earlier.csv
awk 'BEGIN { print "id:double,name:char(40)"; for (i = 0; i < 150000; i++) print i ",name number " i }' \
  > big.csv
"$ZR" import earlier.csv big.qdxdat > /dev/null || { echo "FAIL: the earlier table"; exit 1; }
before=$(cksum < big.qdxdat)

for signal in HUP INT QUIT PIPE TERM; do
  # A background job starts with SIGINT and SIGQUIT ignored, which zr keeps; a terminal or a
  # shell sends these signals to a job in the foreground, so the import runs with each as such
  # a job has it.
  env --default-signal=HUP,INT,QUIT,PIPE,TERM "$ZR" import big.csv big.qdxdat > /dev/null 2>&1 &
  pid=$!
  seen=no
  for _ in $(seq 3000); do
    kill -0 "$pid" 2> /dev/null || break
    if [ -n "$(find . -maxdepth 1 -name '.big.qdxdat.*')" ]; then
      seen=yes
      break
    fi
    sleep 0.01
  done
  if [ "$seen" = no ]; then
    kill -s KILL "$pid" 2> /dev/null
    { wait "$pid"; } 2> /dev/null
    fail "SIG$signal: the import never began writing its table file"
    continue
  fi
  kill -s "$signal" "$pid"
  status=0
  # (the shell's own line on a job a signal ended goes nowhere)
  { wait "$pid"; } 2> /dev/null || status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] ||
    fail "SIG$signal: the import ended with $status, not by the signal ($expected)"
  [ "$(cksum < big.qdxdat)" = "$before" ] || fail "SIG$signal: the earlier table changed"
  left=$(find . -maxdepth 1 -name '.big.qdxdat*')
  [ -z "$left" ] || fail "SIG$signal: left behind: $left"
  rm -f .big.qdxdat*
done

echo "$failures failed"
[ "$failures" -eq 0 ]
