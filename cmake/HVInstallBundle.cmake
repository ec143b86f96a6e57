# Run by `cmake --install`: copies the bundle's plug-in folders with real files in
# place of the build tree's links, links the program into <prefix>/bin and writes the
# systemd user units naming the installed program. Expects HV_PLUGINS_DIR,
# HV_INSTALL_BUNDLE and HV_UNITS_SOURCE.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_bundle "${CMAKE_INSTALL_PREFIX}/${HV_INSTALL_BUNDLE}")

foreach(_folder camlibs iolibs)
  file(GLOB _libraries "${HV_PLUGINS_DIR}/${_folder}/*")
  set(_destination "${_prefix}/${HV_INSTALL_BUNDLE}/Contents/PlugIns/${_folder}")
  file(MAKE_DIRECTORY "${_destination}")
  foreach(_library ${_libraries})
    get_filename_component(_name "${_library}" NAME)
    file(REAL_PATH "${_library}" _real)
    if(NOT IS_DIRECTORY "${_real}")
      message(STATUS "Installing: ${_destination}/${_name}")
      file(COPY_FILE "${_real}" "${_destination}/${_name}" ONLY_IF_DIFFERENT)
    endif()
  endforeach()
endforeach()

set(HV_PROGRAM "${_bundle}/Contents/MacOS/HalvoCameraService_gphoto2")
file(MAKE_DIRECTORY "${_prefix}/bin")
message(STATUS "Installing: ${_prefix}/bin/HalvoCameraService_gphoto2")
file(CREATE_LINK "../${HV_INSTALL_BUNDLE}/Contents/MacOS/HalvoCameraService_gphoto2"
     "${_prefix}/bin/HalvoCameraService_gphoto2" SYMBOLIC)

foreach(_unit halvo-camera-service.socket halvo-camera-service.service)
  message(STATUS "Installing: ${_prefix}/lib/systemd/user/${_unit}")
  configure_file("${HV_UNITS_SOURCE}/${_unit}.in" "${_prefix}/lib/systemd/user/${_unit}" @ONLY)
endforeach()
