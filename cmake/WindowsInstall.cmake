# What a Windows build installs besides its targets, so that a host can ship the
# installed tree and build against it: the compiler's runtime DLLs beside the
# project's in bin/, every DLL stripped with its debug information kept apart,
# and the toolchain files (with wine-run) that a cross build of a host names.
# Included by cmake/InstallExports.cmake on Windows builds only.
include(${CMAKE_CURRENT_LIST_DIR}/MinGWRuntime.cmake)
install(FILES ${PX3700_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})

# Installed stripped: the project's DLLs keep their debug information in
# bin/.debug/<dll>.debug, which gdb finds through the DLL's debug link; the
# compiler's runtime DLLs (Debian ships them with theirs) are stripped only.
# Runs after every target is installed: this file is included last.
set(_px3700_runtime_names "")
foreach(dll ${PX3700_MINGW_RUNTIME_DLLS})
  get_filename_component(name ${dll} NAME)
  list(APPEND _px3700_runtime_names ${name})
endforeach()
install(CODE "
set(PX3700_OBJCOPY [[${CMAKE_OBJCOPY}]])
set(PX3700_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
set(PX3700_SPLIT_DLLS [[$<TARGET_FILE_NAME:Px3700_vcl>;$<TARGET_FILE_NAME:px3700_rtl>]])
set(PX3700_STRIP_DLLS [[${_px3700_runtime_names}]])
include([[${CMAKE_CURRENT_LIST_DIR}/SplitDebug.cmake]])
")

# The toolchain files and wine-run, where the package's files are: a host's
# cross build names <prefix>/<libdir>/cmake/Px3700/toolchains/<triple>.cmake, and
# InstalledPrefix.cmake beside them makes the installed tree a search root, so
# find_package(Px3700) needs nothing more.
set(_px3700_toolchains_dir ${PX3700_CONFIG_DIR}/toolchains)
file(RELATIVE_PATH _px3700_up /${_px3700_toolchains_dir} /)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/InstalledPrefix.cmake
     "# Written by the install: the prefix that holds these toolchain files.\n"
     "get_filename_component(PX3700_INSTALLED_PREFIX \"\${CMAKE_CURRENT_LIST_DIR}/${_px3700_up}\" ABSOLUTE)\n")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/toolchains/MinGW.cmake
              ${CMAKE_CURRENT_LIST_DIR}/toolchains/i686-w64-mingw32.cmake
              ${CMAKE_CURRENT_LIST_DIR}/toolchains/x86_64-w64-mingw32.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/InstalledPrefix.cmake
        DESTINATION ${_px3700_toolchains_dir})
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wine-run DESTINATION ${PX3700_CONFIG_DIR})
