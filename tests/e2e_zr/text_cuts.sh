#!/usr/bin/env bash
# Texts cut to a byte width keep whole characters, end to end through zr in UTF-8 (two hotels on
# one data path, data-quality mode): a max_iter value longer than its char(32) column is read cut
# to the width, and one in a char(100) column is quoted cut to 37 bytes and "...", each where the
# cut falls inside a 2-byte character ("é", C3 A9) for hotel 1 and a 3-byte one ("€", E2 82 AC)
# for hotel 2. The findings in dq_messages are whole UTF-8 and quote the whole characters before
# the cut; in Latin-1 every byte is a character, and the same values are cut at the byte.
#
# text_cuts.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 2 --room-types 2 \
  --segments 2 --lengths 1 --windows 2 --prices 2 --instances 2 >/dev/null ||
  { echo "FAIL: generator"; exit 1; }
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }

# The cases: encoding, width of parameter_value, then per hotel the value (UTF-8) and the bytes
# its finding must quote. Width 32: 'a' + 21 x 'é' keeps 'a' and 15 (byte 32 is the first of
# the 16th), 14 x '€' keeps 10 (byte 32 is the second of the 11th). Width 100, cut to 37 bytes:
# 21 x 'é' keeps 18 (byte 37 is the first of the 19th); 'ab' + 14 x '€' keeps 'ab' and 11 (byte
# 37 is the second of the 12th). In Latin-1 the same values keep their first 32 or 37 bytes.
cat >"$WORK/cases.py" <<'PY'
import sqlite3, sys

E, EURO = "\u00e9", "\u20ac"
U = lambda text: text.encode("utf-8")
CASES = {
    "read cut, UTF-8": (20, 32, [("a" + E * 21, U("a" + E * 15)), (EURO * 14, U(EURO * 10))]),
    "quoted cut, UTF-8": (20, 100, [(E * 21, U(E * 18 + "...")),
                                    ("ab" + EURO * 14, U("ab" + EURO * 11 + "..."))]),
    "read cut, Latin-1": (29, 32, [("a" + E * 21, U("a" + E * 21)[:32]),
                                   (EURO * 14, U(EURO * 14)[:32])]),
    "quoted cut, Latin-1": (29, 100, [(E * 21, U(E * 21)[:37] + b"..."),
                                      ("ab" + EURO * 14, U("ab" + EURO * 14)[:37] + b"...")]),
}
START = b'invalid max_iter parameter value: "'


def prepare(case, path):
    """instance_parameter with parameter_value as wide as the case says, and a max_iter row
    per hotel."""
    _, width, hotels = CASES[case]
    with sqlite3.connect(path) as db:
        db.execute('create table wide ("instance_id" DOUBLE, "instance_type" DOUBLE, '
                   '"parameter_name" CHAR(32), "parameter_value" CHAR(%d))' % width)
        db.execute("insert into wide select * from instance_parameter")
        db.execute("drop table instance_parameter")
        db.execute("alter table wide rename to instance_parameter")
        for instance, (value, _) in enumerate(hotels, 1):
            db.execute("insert into instance_parameter values (?, 2, 'max_iter', ?)",
                       (instance, value))


def check(case, path):
    """Every finding whole UTF-8 (in UTF-8), each hotel's finding quoting its kept bytes."""
    encoding, _, hotels = CASES[case]
    db = sqlite3.connect(path)
    db.text_factory = bytes
    ok, quoted = True, {}
    for instance, message in db.execute(
            "select cast(instance_id as integer), message from dq_messages"):
        if encoding == 20:
            try:
                message.decode("utf-8")
            except UnicodeDecodeError as e:
                print("    not UTF-8: %r (%s)" % (message, e))
                ok = False
        if message.startswith(START):
            quoted[instance] = message[len(START):message.rindex(b'" (valid')]
    for instance, (_, kept) in enumerate(hotels, 1):
        if quoted.get(instance) != kept:
            print("    hotel %d quotes %r, not %r" % (instance, quoted.get(instance), kept))
            ok = False
    return ok


if __name__ == "__main__":
    action, case, path = sys.argv[1:]
    if action == "prepare":
        prepare(case, path)
    elif action == "encoding":
        print(CASES[case][0])
    elif not check(case, path):
        sys.exit(1)
PY

for name in "read cut, UTF-8" "quoted cut, UTF-8" "read cut, Latin-1" "quoted cut, Latin-1"; do
  rm -rf "$WORK/lib" && cp -r "$WORK/base" "$WORK/lib"
  python3 "$WORK/cases.py" prepare "$name" "$WORK/lib/hotel/instance_parameter.qdxdat" ||
    { fail "$name: cannot add the rows"; continue; }
  encoding=$(python3 "$WORK/cases.py" encoding "$name" -)
  (cd "$WORK/lib" && "$ZR" --set "ZRNLS.JOV_SESSION_CEI=$encoding" --lib "lib=$WORK/lib" \
    -e "BELU INSTANCE_TABLE=lib.instances CURRENT_PERIOD=24472 WORKFLOW=2 MAX_NUM_INSTANCES=2 \
DQMODE=1;") >"$WORK/out" 2>&1
  if grep -qE 'Assertion|AddressSanitizer|runtime error|return code 9999' "$WORK/out"; then
    fail "$name: an internal assertion, a crash or a failed chunk"
    continue
  fi
  python3 "$WORK/cases.py" check "$name" "$WORK/lib/hotel/dq_messages.qdxdat" || fail "$name"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
