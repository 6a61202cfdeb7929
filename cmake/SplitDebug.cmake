# Install-time step of cmake/WindowsInstall.cmake: strips the installed DLLs.
# Each of PX3700_SPLIT_DLLS keeps its debug information in
# <bindir>/.debug/<dll>.debug and gets a debug link to it; each of
# PX3700_STRIP_DLLS loses its debug information. Variables: PX3700_OBJCOPY
# PX3700_BINDIR PX3700_SPLIT_DLLS PX3700_STRIP_DLLS.
set(_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PX3700_BINDIR}")
file(MAKE_DIRECTORY ${_bin}/.debug)
foreach(dll ${PX3700_SPLIT_DLLS})
  set(debug ${_bin}/.debug/${dll}.debug)
  execute_process(COMMAND ${PX3700_OBJCOPY} --only-keep-debug ${_bin}/${dll} ${debug}
                  COMMAND_ERROR_IS_FATAL ANY)
  # The link names the file alone; gdb looks for it in .debug/ beside the DLL.
  execute_process(COMMAND ${PX3700_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug}
                          ${_bin}/${dll}
                  COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Stripped: ${_bin}/${dll} (debug information in .debug/${dll}.debug)")
endforeach()
foreach(dll ${PX3700_STRIP_DLLS})
  execute_process(COMMAND ${PX3700_OBJCOPY} --strip-debug ${_bin}/${dll} COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Stripped: ${_bin}/${dll}")
endforeach()
