# add_rtc_module(Name SOURCES... [LIBRARIES...] [NO_INSTALL])
#
# A component module as a manager loads it: Name.so with no "lib" prefix,
# soname equal to the file name, only NameInit exported, and a run-time
# search path that reaches the runtime's libraries and the versioned
# choreonoid-1.7 directory beside them.
function(add_rtc_module name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set(export_map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  # Written only when its text changes, so a configure that changes nothing
  # relinks nothing.
  file(CONFIGURE OUTPUT ${export_map} CONTENT "{\n  global: ${name}Init;\n  local: *;\n};\n")
  # Our runtime's libraries sit in the parent directory of lib/rtc; the
  # installed frameworks name their own directories.
  if(ARM_USE_SYSTEM_FRAMEWORKS)
    set(rpath "${ARM_MODULE_RPATH}")
  else()
    set(rpath "$ORIGIN/..;$ORIGIN/../choreonoid-1.7")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_STANDARD 11
    CXX_STANDARD_REQUIRED ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${ARM_MODULE_DIR}
    BUILD_RPATH "${rpath}"
    INSTALL_RPATH "${rpath}"
    LINK_DEPENDS ${export_map})
  # Our headers mark the entry visible; the installed frameworks' export
  # macro does not on Linux, so there the export map alone limits what the
  # module shows.
  if(NOT ARM_USE_SYSTEM_FRAMEWORKS)
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_link_options(${name} PRIVATE
    "-Wl,-soname,${name}.so"
    "-Wl,--version-script=${export_map}"
    "-Wl,--no-undefined")
  target_link_libraries(${name} PRIVATE frame ${ARG_LIBRARIES})
  target_compile_options(${name} PRIVATE ${ARM_STEP_PATH_OPTIONS})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${ARM_MODULE_DIR})
  endif()
endfunction()
