# install_configured(TEMPLATE DESTINATION [PROGRAM])
#
# Installs TEMPLATE into DESTINATION (relative to the install prefix) with
# its @VAR@ references replaced: the build's variables at configure time,
# and @KIT_PREFIX@ by the prefix the tree is installed into, known only at
# install time (`cmake --install --prefix P`, a package's DESTDIR staging).
# The kit's files name absolute paths, as the middleware's own do, so they
# are right wherever the tree went, whichever directory a search reached
# them by. PROGRAM makes the installed file executable.
function(install_configured template destination)
  cmake_parse_arguments(ARG "PROGRAM" "" "" ${ARGN})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(KIT_PREFIX "@KIT_PREFIX@")
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/kit-stage)
  configure_file(${template} ${stage}/${name}.in @ONLY)
  if(ARG_PROGRAM)
    set(permissions "FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE")
  else()
    set(permissions "")
  endif()
  # One staging folder per destination, so installs into different prefixes
  # may run at the same time.
  install(CODE "
    set(KIT_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 kit_stage \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(kit_stage \"${stage}/\${kit_stage}\")
    configure_file(\"${stage}/${name}.in\" \"\${kit_stage}/${name}\" @ONLY)
    file(INSTALL \"\${kit_stage}/${name}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" ${permissions})
    file(REMOVE_RECURSE \"\${kit_stage}\")")
endfunction()
