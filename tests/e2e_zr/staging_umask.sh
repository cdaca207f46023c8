#!/usr/bin/env bash
# The staging folder `.replace` is 0700 whatever the umask: made so under umask 0777 or 0222
# (which made it d--------- or dr-x------, and an ordinary user's run then failed: "cannot open
# its staging folder 'hotel/.replace': Permission denied", and so did every later run until
# the folder was removed by hand), and mended when an earlier run left it with another mode.
# Root ignores permission bits, so the mode is what is checked, the run must publish too, and
# root runs every case again as an ordinary user.
#
# staging_umask.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 7 --instances 1 \
  --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2 >/dev/null &&
  "$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/library" "$ZR" >/dev/null ||
  { echo "FAIL: library"; exit 1; }

# run NAME MASK MUST_PUBLISH: BELU on $WORK/lib under umask MASK, as $AS (a command that runs
# another as an ordinary user, or nothing); `.replace` must be 0700 after it, and the run must
# end with 0 and publish unless MUST_PUBLISH is 0.
AS=()
run() {
  local name=$1 mask=$2 must=$3 status=0 mode
  (umask "$mask" && cd "$WORK/lib" && "${AS[@]}" "$ZR" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=1;") >"$WORK/out" 2>&1 ||
    status=$?
  ! grep -qE 'staging folder|Assertion|AddressSanitizer|runtime error' "$WORK/out" ||
    fail "$name: the staging folder refused, or a fault"
  mode=$(stat -c %a "$WORK/lib/hotel/.replace" 2>/dev/null)
  [ "$mode" = 700 ] || fail "$name: .replace has mode '$mode', not 700"
  [ "$must" = 1 ] || return 0
  [ "$status" = 0 ] || fail "$name: the run ended with $status"
  ! grep -q '^ERROR' "$WORK/out" || fail "$name: an error"
  [ "$(sql "$WORK/lib/hotel/bid_price.qdxdat" "select count(*) from bid_price" 2>/dev/null)" \
    -gt 0 ] 2>/dev/null || fail "$name: no bid prices published"
}

# Each case: the umask of a run | the mode an earlier run left `.replace` with (none: no
# `.replace` there). A run then under umask 0022 on the same library. Under a umask that
# takes the user's own reading or writing, an ordinary user's table files cannot be written
# (the run fails, naming the table file), root's can: the run must publish only as root.
# cases USER: every case as USER (the library theirs), or as this user.
cases() {
  local user=$1 root=0 who=""
  [ -z "$user" ] && [ "$(id -u)" = 0 ] && root=1
  [ -n "$user" ] && who=", as $user"
  while read -r mask left; do
    name="umask $mask, .replace left as $left$who"
    rm -rf "$WORK/lib" && cp -r "$WORK/library" "$WORK/lib"
    if [ "$left" != none ]; then
      mkdir "$WORK/lib/hotel/.replace" && chmod "$left" "$WORK/lib/hotel/.replace"
    fi
    [ -n "$user" ] && chown -R "$user:" "$WORK/lib"
    must=$root
    [ $((8#$mask & 8#600)) = 0 ] && must=1
    run "$name" "$mask" "$must"
    chmod -R u+rw "$WORK/lib/hotel"
    run "$name, then umask 0022" 0022 1
  done <<'EOF'
0777 none
0222 none
0022 000
0022 500
0077 755
EOF
}
cases ""
# Root opens a folder of mode 000 and an ordinary user cannot: as root, the cases run again as
# the user nobody, whom the bits bind (CI runs as root). A machine where nobody cannot run zr
# (a build folder closed to others) says skipped.
if [ "$(id -u)" = 0 ]; then
  AS=(setpriv --reuid="$(id -u nobody 2>/dev/null)" --regid="$(id -g nobody 2>/dev/null)"
    --clear-groups)
  chmod 0711 "$WORK"
  if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null &&
    "${AS[@]}" test -x "$ZR" 2>/dev/null; then
    cases nobody
  else
    echo "skipped: the cases as an ordinary user (the user nobody cannot run $ZR)"
  fi
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
