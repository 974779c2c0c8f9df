# Runs gen_rc and compares what it writes with the committed script, byte
# for byte.   cmake -DGEN_RC=... -DCOMMITTED=... -DOUTPUT=... -P check_rc.cmake
execute_process(COMMAND ${GEN_RC} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gen_rc failed (${result})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${COMMITTED} ${OUTPUT})
  message(FATAL_ERROR "resources/Sivrane.rc is not what the template tables give; "
                      "build the target regenerate-rc and commit the script.")
endif()
