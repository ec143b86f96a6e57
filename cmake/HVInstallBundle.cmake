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

# The units go where the user manager looks for this prefix: a home prefix's data
# folder ($XDG_DATA_HOME, by default ~/.local/share), else the folder systemd names
# for user units under the prefix (/usr/lib/systemd/user, /usr/local/lib/...).
set(_data_home "$ENV{XDG_DATA_HOME}")
if(_data_home STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "")
  set(_data_home "$ENV{HOME}/.local/share")
endif()
cmake_path(SET _data_home NORMALIZE "${_data_home}")
cmake_path(SET _prefix_data NORMALIZE "${CMAKE_INSTALL_PREFIX}/share")
string(REGEX REPLACE "(.)/+$" "\\1" _data_home "${_data_home}")
string(REGEX REPLACE "(.)/+$" "\\1" _prefix_data "${_prefix_data}")
set(_units "")
if(NOT _data_home STREQUAL "" AND _prefix_data STREQUAL _data_home)
  set(_units "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
else()
  find_program(_pkg_config pkg-config)
  if(_pkg_config)
    execute_process(
      COMMAND "${_pkg_config}" "--define-variable=prefix=${CMAKE_INSTALL_PREFIX}"
              --variable=systemduserunitdir systemd
      OUTPUT_VARIABLE _units OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(_units STREQUAL "")
    set(_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
  endif()
endif()
foreach(_unit halvo-camera-service.socket halvo-camera-service.service)
  message(STATUS "Installing: $ENV{DESTDIR}${_units}/${_unit}")
  configure_file("${HV_UNITS_SOURCE}/${_unit}.in" "$ENV{DESTDIR}${_units}/${_unit}" @ONLY)
endforeach()
