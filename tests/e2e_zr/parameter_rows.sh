#!/usr/bin/env bash
# Parameter rows end to end through zr on a tiny workflow-2 library (two hotels on one data
# path, forecast instances 10 and 20): a refused forecast-instance row stops the hotel it
# configures although an earlier row gave a valid id; a parameter given twice with different
# values takes the later row's value with a warning (status 1) that names both; a whole
# number beyond the int range is refused quoting the real range. The other hotel runs, and
# data-quality mode reports each as its finding.
#
# parameter_rows.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

python3 "$SOURCE/scripts/gen_hotel.py" --out "$WORK/csv" --nights 2 --room-types 2 \
  --segments 2 --lengths 1 --windows 2 --prices 2 --instances 2 >/dev/null ||
  { echo "FAIL: generator"; exit 1; }
"$SOURCE/scripts/make_library.sh" "$WORK/csv" "$WORK/base" "$ZR" >/dev/null ||
  { echo "FAIL: make_library.sh"; exit 1; }

# name|row added to instance_parameter|hotel 1's status|a line of the output|the data-quality
# finding (instance_id|instance_type|error_lvl|message)
CASES=$(
  cat <<'EOF'
refused forecast row|10,1,'SERVICE_LENGTH','ten'|3|ERROR: instance_id 1 stops: its forecast instance_id 10 has an instance_parameter value that was refused|10|1|ERROR|invalid service_length parameter value: "ten" (valid: an integer, a service_length_config id)
given twice|1,2,'OPT_END_PERIOD','24472'|1|WARNING: opt_end_period is given twice for instance_id 1: "24473" and "24472"; the later row's "24472" is taken|1|2|WARNING|opt_end_period is given twice: "24473" and "24472"; the later row's "24472" is taken
beyond the int range|1,2,'max_iter','1e10'|3|ERROR: invalid max_iter parameter value for instance_id 1: "1e10" (valid: an integer from 1 to 2147483647)|1|2|ERROR|invalid max_iter parameter value: "1e10" (valid: an integer from 1 to 2147483647)
EOF
)

# run DIR ROW OPTIONS: a copy of the library in DIR with ROW added, then workflow 2.
run() {
  local dir=$1 row=$2 options=$3 status=0
  cp -r "$WORK/base" "$dir"
  sql "$dir/hotel/instance_parameter.qdxdat" "insert into instance_parameter values ($row)" \
    >/dev/null || { echo "cannot add the row" >"$dir/out"; echo 1 >"$dir/status"; return; }
  (cd "$dir" && "$ZR" --lib "lib=$dir" -e "BELU INSTANCE_TABLE=lib.instances \
CURRENT_PERIOD=24472 WORKFLOW=2 MAX_NUM_INSTANCES=2 $options;") >"$dir/out" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

n=0
while IFS='|' read -r name row _; do
  n=$((n + 1))
  run "$WORK/run$n" "$row" "" &
  run "$WORK/dq$n" "$row" "DQMODE=1" &
done <<<"$CASES"
wait

# The status code and the nights with bid prices of a hotel of the run in $dir.
status_of() {
  sql "$dir/hotel/optimization_status.qdxdat" \
    "select cast(status_code as integer) from optimization_status where optimization_instance_id = $1"
}
nights_of() {
  sql "$dir/hotel/bid_price.qdxdat" \
    "select count(distinct service_period) from bid_price where optimization_instance_id = $1"
}

n=0
while IFS='|' read -r name row hotel1 line f_id f_type f_level f_message; do
  n=$((n + 1))
  dir="$WORK/run$n"
  cp "$dir/out" "$WORK/out"
  if [ "$(cat "$dir/status")" != 0 ] || grep -qE 'Assertion|AddressSanitizer|runtime error' "$dir/out"; then
    fail "$name: the run ended with $(cat "$dir/status") or met an internal check"
    continue
  fi
  grep -qF -- "$line" "$dir/out" || fail "$name: no line saying '$line'"
  [ "$(status_of 1)" = "$hotel1" ] || fail "$name: hotel 1's status is $(status_of 1), not $hotel1"
  [ "$(status_of 2)" = 0 ] || fail "$name: hotel 2's status is not 0"
  [ "$(nights_of 2)" = 2 ] || fail "$name: hotel 2 has no bid prices for its two nights"
  case "$hotel1" in
    3) [ "$(nights_of 1)" = 0 ] || fail "$name: hotel 1 failed but has bid prices" ;;
    # The later row's end: one night.
    1) [ "$(nights_of 1)" = 1 ] || fail "$name: hotel 1 does not run on the later row's horizon" ;;
  esac
  dir="$WORK/dq$n"
  cp "$dir/out" "$WORK/out"
  [ "$(sql "$dir/hotel/dq_messages.qdxdat" \
    "select cast(instance_id as integer), cast(instance_type as integer), trim(error_lvl), message
     from dq_messages where table_name = 'instance_parameter'")" = \
    "$f_id|$f_type|$f_level|$f_message" ] ||
    fail "$name, data-quality mode: dq_messages holds no finding '$f_message'"
done <<<"$CASES"

echo "$failures failed"
[ "$failures" -eq 0 ]
