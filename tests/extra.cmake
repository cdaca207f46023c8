# End-to-end runs of the zr program.
if(TARGET zr)
  add_test(NAME zredcm_zr_import_export
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/zr_import_export.sh $<TARGET_FILE:zr>)
  set_tests_properties(zredcm_zr_import_export PROPERTIES LABELS e2e)
endif()
