# Installs the Windows build into a fresh prefix, checks that its DLLs are
# stripped with their debug information beside them, builds the Windows host
# project against the installed tree alone (its toolchain file, its package, no
# more options) and runs it under wine with the installed DLLs beside it, as on a
# Windows machine, with wine's module errors shown: a DLL that the installed tree
# lacks fails the test by name. Nothing comes from the build tree.
# Variables: BUILD_DIR CONFIG PROJECT_DIR WORK_DIR GENERATOR TOOLCHAIN (the
# toolchain file's name) OBJDUMP LIBDIR BINDIR.
include(${CMAKE_CURRENT_LIST_DIR}/../installed/HostSteps.cmake)
px3700_require(HostProject.cmake BUILD_DIR PROJECT_DIR WORK_DIR GENERATOR TOOLCHAIN OBJDUMP LIBDIR
               BINDIR)
if(NOT CONFIG)
  set(CONFIG Release)
endif()
px3700_fresh_work_dir()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
set(package_dir ${prefix}/${LIBDIR}/cmake/Px3700)
foreach(f ${BINDIR}/Px3700_vcl.dll ${BINDIR}/px3700_rtl.dll include/px3700/win32/windows.h
          ${LIBDIR}/cmake/Px3700/Px3700Config.cmake ${LIBDIR}/cmake/Px3700/toolchains/${TOOLCHAIN}
          ${LIBDIR}/cmake/Px3700/wine-run)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/px3700/win32/SerialDevice.h)
  message(FATAL_ERROR "the Linux stand-in's headers were installed for Windows")
endif()

# Every installed DLL without debug information; the project's keep theirs apart.
file(GLOB dlls ${prefix}/${BINDIR}/*.dll)
foreach(dll ${dlls})
  execute_process(COMMAND ${OBJDUMP} -h ${dll} OUTPUT_VARIABLE sections)
  if(sections MATCHES "[ \t]\\.debug_info[ \t]")
    message(FATAL_ERROR "installed with its debug information: ${dll}")
  endif()
endforeach()
foreach(dll Px3700_vcl.dll px3700_rtl.dll)
  set(debug ${prefix}/${BINDIR}/.debug/${dll}.debug)
  execute_process(COMMAND ${OBJDUMP} -h ${debug} OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "[ \t]\\.debug_info[ \t]")
    message(FATAL_ERROR "no debug information in ${debug}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${prefix}/${BINDIR}/${dll} OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "[ \t]\\.gnu_debuglink[ \t]")
    message(FATAL_ERROR "${dll} has no link to its debug information")
  endif()
endforeach()

# The recipe of the README: the installed toolchain file, and nothing else.
run("configure the host" ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${host_build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_TOOLCHAIN_FILE=${package_dir}/toolchains/${TOOLCHAIN})
if(NOT last_output MATCHES "Px3700 [0-9.]+ from ${package_dir}")
  message(FATAL_ERROR "the host found another package:\n${last_output}")
endif()
run("build the host" ${CMAKE_COMMAND} --build ${host_build} --config ${CONFIG})

# Beside the program: the installed DLLs, as a host ships them.
file(COPY ${dlls} DESTINATION ${host_build})
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=err+module ${package_dir}/wine-run
                        ${host_build}/px3700_windows_host.exe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "err:module")
  message(FATAL_ERROR "run the host failed (${rc}):\n${out}\n${err}")
endif()
message("${out}")
