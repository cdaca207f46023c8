# End-to-end runs of the zr program.
if(TARGET zr)
  add_test(NAME zredcm_zr_import_export
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/zr_import_export.sh $<TARGET_FILE:zr>)
  set_tests_properties(zredcm_zr_import_export PROPERTIES LABELS e2e)
endif()

# va_start on a reference is undefined behaviour that only clang reports.
add_test(NAME varargs_check COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/varargs_check.sh
                                    ${PROJECT_SOURCE_DIR})
set_tests_properties(varargs_check PROPERTIES LABELS e2e)

# Result tables byte for byte the same on every run and with any number of workers.
zr_e2e(zr_e2e_identical_results identical_results.sh 600)

# zr import and zr export in bounded memory; memory that runs out is said, never an abort.
zr_e2e(zr_e2e_import_export_memory import_export_memory.sh 300)

# zr import and zr export: what they write into, a table another program has open or holds,
# and every signal that ends them.
zr_e2e(zr_e2e_zr_targets zr_targets.sh 600)
zr_e2e(zr_e2e_zr_holders zr_holders.sh 600)
zr_e2e(zr_e2e_zr_signals zr_signals.sh 600)

# A table file that cannot be read for a reason of the system or of another program (no
# permission, a journal on a read-only file system, a lock) is told by that reason.
zr_e2e(zr_e2e_table_read_faults table_read_faults.sh 300)

# A failed or stopped import leaves the earlier table, and what is beside it, as it was; from
# the commit on it has succeeded and says so; a moved folder keeps no temporary file.
zr_e2e(zr_e2e_zr_earlier_table zr_earlier_table.sh 900)

# zr import into folders whose names hold the characters a URI gives a meaning to.
zr_e2e(zr_e2e_zr_import_folder_names zr_import_folder_names.sh 300)
