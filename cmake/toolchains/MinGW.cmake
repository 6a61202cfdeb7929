# Cross-compiling for Windows with Debian's mingw-w64 compilers, posix thread model
# (g++-mingw-w64-i686-posix, g++-mingw-w64-x86-64-posix). Included by the per-target
# toolchain files, which set PX3700_MINGW_TRIPLE first.
#
# The programs built run under wine through CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/wine-run), so CTest runs the Windows tests on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1) # Windows 7, the oldest the posix runtime supports

set(CMAKE_C_COMPILER ${PX3700_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX3700_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PX3700_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PX3700_MINGW_TRIPLE})
# Installed with the package (<prefix>/<libdir>/cmake/Px3700/toolchains), the
# installed tree is a root as well, so a host's find_package(Px3700) finds it.
include(${CMAKE_CURRENT_LIST_DIR}/InstalledPrefix.cmake OPTIONAL)
if(PX3700_INSTALLED_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PX3700_INSTALLED_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run)
