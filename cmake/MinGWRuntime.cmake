# The mingw-w64 compiler's runtime DLLs, which every program and DLL of a Windows
# build needs beside it: libstdc++, libgcc (dw2 unwinding on 32-bit, SEH on
# 64-bit) and winpthreads. Sets PX3700_MINGW_RUNTIME_DLLS to their paths.
#
# They stay shared, not linked statically into each DLL: the package and the
# runtime library are two DLLs with one C++ interface between them (AnsiString's
# std::string, TComponent's std::vector, EConvertError thrown by Format), and a
# host is a third module on it. With a static libstdc++ each module would have
# its own copy of the library's state, and on 32-bit the dw2 unwinder of a static
# libgcc does not carry an exception from one DLL's frames into another's.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_px3700_gcc_runtime libgcc_s_dw2-1.dll)
else()
  set(_px3700_gcc_runtime libgcc_s_seh-1.dll)
endif()
set(PX3700_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll ${_px3700_gcc_runtime} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the compiler's runtime ${dll} is not found")
  endif()
  list(APPEND PX3700_MINGW_RUNTIME_DLLS ${found})
endforeach()
