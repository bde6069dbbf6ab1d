# The development kit, in the middleware's layout and under its names:
# headers, IDL and generated stubs, libRTC and libcoil, the pkg-config file
# openrtm-aist.pc, the rtm-config script and OpenRTMConfig.cmake (with an
# imported target OpenRTM::RTC). Included from the runtime's CMakeLists, so
# idl_files and idl_out are the build's own.
include(${PROJECT_SOURCE_DIR}/cmake/InstallConfigured.cmake)

set(RTM_VERSION 1.1.2)
set(RTM_VERSION_MAJOR 1)
set(RTM_VERSION_MINOR 1)
set(RTM_VERSION_PATCH 2)
set(RTM_SERIES openrtm-${RTM_VERSION_MAJOR}.${RTM_VERSION_MINOR})
set(COIL_SERIES coil-${RTM_VERSION_MAJOR}.${RTM_VERSION_MINOR})

# The flags a component needs besides the include paths: position-independent
# code for a module, the threads the ORB runs, and the dialect the real
# headers are written in (a later -std of the component's own wins).
set(RTM_CFLAGS_OTHER "-fPIC -pthread -std=gnu++11")
# The ORB as pkg-config names it, core first, then the Any support that the
# data types' type codes need.
pkg_check_modules(KIT_ORB_CORE REQUIRED omniORB4)
pkg_check_modules(KIT_ORB_DYNAMIC REQUIRED omniDynamic4)
set(orb_libs ${KIT_ORB_CORE_LIBRARIES})
foreach(lib ${KIT_ORB_DYNAMIC_LIBRARIES})
  list(APPEND orb_libs ${lib})
endforeach()
list(REMOVE_DUPLICATES orb_libs)
list(TRANSFORM orb_libs PREPEND "-l")
list(JOIN orb_libs " " RTM_ORB_LIBS)
list(JOIN KIT_ORB_CORE_CFLAGS_OTHER " " RTM_ORB_CFLAGS)
if(RTM_ORB_CFLAGS)
  string(PREPEND RTM_CFLAGS_OTHER "${RTM_ORB_CFLAGS} ")
endif()
set(RTM_LIBS_OTHER "-pthread")
set(RTM_CXX ${CMAKE_CXX_COMPILER})
set(RTM_IDL_FLAGS "-bcxx -Wba -nf -Wbuse_quotes")
get_target_property(RTM_SOVERSION RTC SOVERSION)
get_target_property(RTM_LIB_VERSION RTC VERSION)

set(rtm_include include/${RTM_SERIES})
install(DIRECTORY include/rtm DESTINATION ${rtm_include})
install(DIRECTORY include/coil DESTINATION include/${COIL_SERIES})
install(DIRECTORY idl/ DESTINATION ${rtm_include}/rtm/idl FILES_MATCHING PATTERN "*.idl")
foreach(idl ${idl_files})
  install(FILES ${idl_out}/rtm/idl/${idl}.hh DESTINATION ${rtm_include}/rtm/idl)
endforeach()
# The framework's own directory: its CMake files, and the places for
# loadable components, execution contexts and services.
foreach(dir rtc ec svc)
  install(DIRECTORY DESTINATION ${ARM_LIB_DIR}/${RTM_SERIES}/${dir})
endforeach()

set(kit ${CMAKE_CURRENT_SOURCE_DIR}/kit)
install_configured(${kit}/openrtm-aist.pc.in ${ARM_LIB_DIR}/pkgconfig)
install_configured(${kit}/rtm-config.in ${CMAKE_INSTALL_BINDIR} PROGRAM)
install_configured(${kit}/OpenRTMConfig.cmake.in ${ARM_LIB_DIR}/${RTM_SERIES}/cmake)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kit-stage/OpenRTMConfigVersion.cmake
  VERSION ${RTM_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit-stage/OpenRTMConfigVersion.cmake
  DESTINATION ${ARM_LIB_DIR}/${RTM_SERIES}/cmake)
