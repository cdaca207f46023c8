#!/usr/bin/env bash
# TSTBELU's INPUT= and OUTPUT= that a test cannot use (a file, a folder that does not exist,
# none given where the test needs one): the test says so once, in one ERROR naming itself, the
# option and the folder, and fails; no assertion line, no message about an instance table
# TSTBELU does not have. A file given as INPUT= used to reach the data access ("cannot
# connect: folder ... does not exist", then two assertions), a missing OUTPUT= folder was told
# as a data path "of the instance table", and tst_belu_opextract failed without an ERROR.
#
# tstbelu_folders.sh ZR SOURCE_DIR
set -u
. "$(dirname "$0")/common.sh"

touch "$WORK/afile"
mkdir "$WORK/empty"
AFILE=$WORK/afile
MISSING=$WORK/missing

# Each case: test | options | the one ERROR line.
while IFS='|' read -r test options error; do
  (cd "$WORK" && "$ZR" -e "TSTBELU RUN='$test' $options;") >"$WORK/out" 2>&1
  status=$?
  case_name="$test $options"
  [ "$status" = 0 ] || fail "$case_name: zr ended with $status"
  errors=$(grep '^ERROR' "$WORK/out")
  [ "$errors" = "ERROR: $test: $error; the test fails." ] ||
    fail "$case_name: the ERROR lines are not 'ERROR: $test: $error; the test fails.'"
  ! grep -qE 'Assertion|AddressSanitizer|runtime error|instance table|cannot connect' \
    "$WORK/out" || fail "$case_name: an assertion or a data path's message"
  grep -qx 'Total Tests: 1,  Passed: 0,  Failed: 1' "$WORK/out" ||
    fail "$case_name: the test did not run and fail alone"
done <<EOF
tst_belu_opt_auto_onbook_wash_los|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_init_ovbk|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_update_ovbk|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_ocpn_rev_fcst2|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_decmps|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_leg|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_bar_decision|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opt_auto_bar_decision|INPUT='$WORK/empty' OUTPUT='$AFILE'|OUTPUT= '$AFILE' is not a folder
tst_belu_opt_auto_leg|INPUT='$MISSING'|INPUT= '$MISSING' does not exist
tst_data_type|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_data_type|INPUT='$MISSING'|INPUT= '$MISSING' does not exist
tst_belu_opextract||INPUT= is not given; the demand conversion reads its folder opextract_9973
tst_belu_opextract|INPUT=''|INPUT= is not given; the demand conversion reads its folder opextract_9973
tst_belu_opextract|INPUT='$AFILE'|INPUT= '$AFILE' is not a folder
tst_belu_opextract|INPUT='$WORK/empty'|the forecast tables' folder of INPUT= '$WORK/empty/opextract_9973' does not exist
tst_belu_opt_mr|INPUT='$WORK/empty' OUTPUT='$MISSING'|OUTPUT= '$MISSING' does not exist
tst_belu_opt_rlp|INPUT='$WORK/empty' OUTPUT='$MISSING'|OUTPUT= '$MISSING' does not exist
EOF

echo "$failures failed"
[ "$failures" -eq 0 ]
