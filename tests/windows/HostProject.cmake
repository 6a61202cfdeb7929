# Installs the Windows build into a fresh prefix, builds the Windows host project
# against it with the same toolchain, puts the installed DLLs and the compiler's
# runtime beside it, as on a Windows machine, and runs it under wine.
# Variables: BUILD_DIR CONFIG PROJECT_DIR WORK_DIR GENERATOR TOOLCHAIN RUNTIME_DIR
# EMULATOR LIBDIR BINDIR.
include(${CMAKE_CURRENT_LIST_DIR}/../host/HostSteps.cmake)
px3700_require(HostProject.cmake BUILD_DIR PROJECT_DIR WORK_DIR GENERATOR TOOLCHAIN RUNTIME_DIR
               EMULATOR LIBDIR BINDIR)
if(NOT CONFIG)
  set(CONFIG Release)
endif()
px3700_fresh_work_dir()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
foreach(f ${BINDIR}/Px3700_vcl.dll ${BINDIR}/px3700_rtl.dll include/px3700/win32/windows.h
          ${LIBDIR}/cmake/Px3700/Px3700Config.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/px3700/win32/SerialDevice.h)
  message(FATAL_ERROR "the Linux stand-in's headers were installed for Windows")
endif()

# The toolchain searches only the target's root; the package is named directly.
run("configure the host" ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${host_build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DPx3700_DIR=${prefix}/${LIBDIR}/cmake/Px3700)
run("build the host" ${CMAKE_COMMAND} --build ${host_build} --config ${CONFIG})

# Beside the program: the installed DLLs and the compiler's runtime.
file(GLOB dlls ${prefix}/${BINDIR}/*.dll ${RUNTIME_DIR}/lib*.dll)
file(COPY ${dlls} DESTINATION ${host_build})
run("run the host" ${EMULATOR} ${host_build}/px3700_windows_host.exe)
message("${last_output}")
