# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P HVLinkLibraries.cmake
# Makes DESTINATION hold a symbolic link to every *.so of SOURCE (links of the same
# name are replaced; other files of DESTINATION are left alone).
if(NOT IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "No library folder at ${SOURCE}")
endif()
file(MAKE_DIRECTORY "${DESTINATION}")
file(GLOB _libraries "${SOURCE}/*.so")
foreach(_library ${_libraries})
  get_filename_component(_name "${_library}" NAME)
  file(REMOVE "${DESTINATION}/${_name}")
  file(CREATE_LINK "${_library}" "${DESTINATION}/${_name}" SYMBOLIC)
endforeach()
