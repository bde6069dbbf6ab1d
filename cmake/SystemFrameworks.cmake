# ARM_USE_SYSTEM_FRAMEWORKS=ON: only the three modules, against the
# installed frameworks. Each module is built when the frameworks it needs
# are found; the configure output names the ones skipped and why. The
# targets created here carry the names of our runtime's libraries, so the
# modules' own CMake files are the same in both builds.
pkg_check_modules(OPENRTM IMPORTED_TARGET openrtm-aist)
pkg_check_modules(CHOREONOID IMPORTED_TARGET choreonoid-body)

set(ARM_MODULE_RPATH "")
if(OPENRTM_FOUND)
  add_library(RTC INTERFACE)
  target_link_libraries(RTC INTERFACE PkgConfig::OPENRTM)
  list(APPEND ARM_MODULE_RPATH ${OPENRTM_LIBRARY_DIRS})
endif()
if(CHOREONOID_FOUND)
  pkg_get_variable(CHOREONOID_LIBDIR choreonoid-body libdir)
  add_library(CnoidUtil INTERFACE)
  target_link_libraries(CnoidUtil INTERFACE PkgConfig::CHOREONOID)
  add_library(CnoidBody INTERFACE)
  target_link_libraries(CnoidBody INTERFACE PkgConfig::CHOREONOID)
  # The body I/O component base lives in the simulator's OpenRTM plugin.
  find_library(CNOID_OPENRTM_PLUGIN CnoidOpenRTMPlugin PATHS ${CHOREONOID_LIBDIR}/choreonoid-1.7)
  if(CNOID_OPENRTM_PLUGIN)
    add_library(CnoidBodyIoRTC INTERFACE)
    target_link_libraries(CnoidBodyIoRTC INTERFACE PkgConfig::CHOREONOID ${CNOID_OPENRTM_PLUGIN})
  endif()
  list(APPEND ARM_MODULE_RPATH ${CHOREONOID_LIBRARY_DIRS} ${CHOREONOID_LIBDIR}
       ${CHOREONOID_LIBDIR}/choreonoid-1.7)
endif()
list(REMOVE_DUPLICATES ARM_MODULE_RPATH)

include(cmake/RtcModule.cmake)
add_subdirectory(frame)

# Module, then the targets it needs and the package each one comes from.
set(modules Pelorine Quandrel Tessavar)
set(Pelorine_needs "RTC:openrtm-aist")
set(Quandrel_needs "RTC:openrtm-aist" "CnoidUtil:choreonoid-body")
set(Tessavar_needs "RTC:openrtm-aist" "CnoidBody:choreonoid-body"
    "CnoidBodyIoRTC:CnoidOpenRTMPlugin in choreonoid-body's libdir/choreonoid-1.7")
set(built)
foreach(module ${modules})
  set(missing)
  foreach(need ${${module}_needs})
    string(REPLACE ":" ";" need "${need}")
    list(GET need 0 target)
    list(GET need 1 package)
    if(NOT TARGET ${target})
      list(APPEND missing "${package}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "Skipping module ${module}: not found: ${missing}")
  else()
    add_subdirectory(${module})
    list(APPEND built ${module})
  endif()
endforeach()
if(NOT built)
  message(FATAL_ERROR "ARM_USE_SYSTEM_FRAMEWORKS: no module can be built (OpenRTM-aist not found by pkg-config as openrtm-aist)")
endif()
message(STATUS "Modules built against the installed frameworks: ${built}")
