# The service bundle assembled in the build tree (HV_BUNDLE_DIR): the folder the
# service runs from. Its plug-in folders hold what libgphoto2 loads at run time:
#   ${HV_PLUGINS_DIR}/camlibs  links to the system's camera libraries
#   ${HV_PLUGINS_DIR}/iolibs   links to the system's port libraries, plus the
#                              project's own port library once it is built
# The target hv_bundle assembles it; every test program depends on it.
#
# To put a built module into the bundle, from any CMakeLists.txt:
#   hv_bundle_add_plugin(iolibs halvo_icc NAME halvo_icc.so)
# To mirror another folder of libraries:
#   hv_bundle_link_folder(<subfolder> <folder>)

add_custom_target(hv_bundle ALL)

# Links every library (*.so) of <source> into PlugIns/<subfolder>, refreshed at
# every build so that a changed system folder is followed.
function(hv_bundle_link_folder subfolder source)
  string(MAKE_C_IDENTIFIER "hv_bundle_${subfolder}_${source}" _target)
  add_custom_target(${_target}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DDESTINATION=${HV_PLUGINS_DIR}/${subfolder}
            -P ${PROJECT_SOURCE_DIR}/cmake/HVLinkLibraries.cmake
    COMMENT "Linking the libraries of ${source} into the bundle's ${subfolder}"
    VERBATIM)
  add_dependencies(hv_bundle ${_target})
endfunction()

# Links the built module <target> into PlugIns/<subfolder>, under NAME when given
# (else its own file name).
function(hv_bundle_add_plugin subfolder target)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(ARG_NAME)
    set(_name ${ARG_NAME})
  else()
    set(_name $<TARGET_FILE_NAME:${target}>)
  endif()
  add_custom_target(hv_bundle_plugin_${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HV_PLUGINS_DIR}/${subfolder}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}>
            ${HV_PLUGINS_DIR}/${subfolder}/${_name}
    DEPENDS ${target}
    COMMENT "Linking ${target} into the bundle's ${subfolder}"
    VERBATIM)
  add_dependencies(hv_bundle hv_bundle_plugin_${target})
endfunction()
