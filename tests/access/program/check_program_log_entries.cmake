# cmake -DPROGRAM=<path> -DEXPECTED=ON|OFF -P check_program_log_entries.cmake
# With EXPECTED ON, fails unless the program's dynamic symbol table defines every log
# entry of libgphoto2_port (so that the libraries' calls bind to the program's own);
# with OFF, fails if it defines any (the program keeps the library's).
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${PROGRAM}
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
foreach(_entry gp_log_add_func gp_log_remove_func gp_logv gp_log_data)
  string(REGEX MATCH "(^|\n)${_entry} T " _found "${_symbols}")
  if(EXPECTED AND NOT _found)
    message(FATAL_ERROR "${PROGRAM} does not export ${_entry}")
  elseif(NOT EXPECTED AND _found)
    message(FATAL_ERROR "${PROGRAM} exports ${_entry}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: log entries exported: ${EXPECTED}")
