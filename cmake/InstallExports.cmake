# Installed CMake package: find_package(Px3700 CONFIG REQUIRED), Px3700::px3700.
#
# The installed tree: include/px3700 (Px3700.h, vcl/, win32/, wire/, and the
# test doubles' headers apart in testing/), the runtime library px3700_rtl, the
# package Px3700_vcl, the static protocol library px3700_wire (Px3700::wire) and
# the test library px3700_testing in the library folder, and this package's
# files in <libdir>/cmake/Px3700. It is relocatable: every path is taken from
# where Px3700Config.cmake is found.
include(CMakePackageConfigHelpers)

set(PX3700_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Px3700)

install(EXPORT Px3700Targets
        NAMESPACE Px3700::
        FILE Px3700Targets.cmake
        DESTINATION ${PX3700_CONFIG_DIR})

# The test doubles (Linux): an export set of their own, which
# Px3700Config.cmake loads when it is there.
if(TARGET px3700_testing)
  install(EXPORT Px3700TestingTargets
          NAMESPACE Px3700::
          FILE Px3700TestingTargets.cmake
          DESTINATION ${PX3700_CONFIG_DIR})
endif()

# The site's layer (store, service, trace layout) where the programs are built:
# an export set of its own, which Px3700Config.cmake loads when it is there.
if(PX3700_BUILD_TOOLS)
  install(EXPORT Px3700SiteTargets
          NAMESPACE Px3700::
          FILE Px3700SiteTargets.cmake
          DESTINATION ${PX3700_CONFIG_DIR})
endif()

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/Px3700Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Px3700Config.cmake
  INSTALL_DESTINATION ${PX3700_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)

# A host asking for 0.x takes any 0.y with y >= x; a new major version breaks it.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/Px3700ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)

install(FILES
          ${CMAKE_CURRENT_BINARY_DIR}/Px3700Config.cmake
          ${CMAKE_CURRENT_BINARY_DIR}/Px3700ConfigVersion.cmake
        DESTINATION ${PX3700_CONFIG_DIR})

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstall.cmake)
endif()
