# cmake -DMODULE=<path> -P check_module_surface.cmake
# Fails unless the module defines exactly the port library's entry points and the
# registration function in its dynamic symbol table, and depends on nothing but
# libgphoto2_port and the C library (plus the sanitizer run-times in such a build).
find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" _lines "${_symbols}")
set(_defined "")
foreach(_line ${_lines})
  if(_line MATCHES "^([^ ]+) ")
    list(APPEND _defined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT _defined)
set(_expected gp_port_library_list gp_port_library_operations gp_port_library_type
    halvo_icc_register_transport)
if(NOT _defined STREQUAL _expected)
  message(FATAL_ERROR "exported: ${_defined}; expected: ${_expected}")
endif()

execute_process(COMMAND ${READELF} -d ${MODULE} OUTPUT_VARIABLE _dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" _needed "${_dynamic}")
foreach(_entry ${_needed})
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" _library "${_entry}")
  if(NOT _library MATCHES "^(libgphoto2_port\\.so\\.12|libc\\.so\\.6|libasan\\.so\\..*|libubsan\\.so\\..*)$")
    message(FATAL_ERROR "unexpected dependency ${_library}")
  endif()
endforeach()
message(STATUS "${MODULE}: ${_defined}; needs ${_needed}")
