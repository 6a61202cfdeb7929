# Installs a build tree into a fresh prefix, builds the host project against it and
# runs it. Variables: BUILD_DIR CONFIG PROJECT_DIR WORK_DIR GENERATOR CXX_COMPILER
# HOST_FLAGS LIBDIR.
include(${CMAKE_CURRENT_LIST_DIR}/HostSteps.cmake)
px3700_require(HostBuild.cmake BUILD_DIR PROJECT_DIR WORK_DIR GENERATOR CXX_COMPILER LIBDIR)
if(NOT CONFIG)
  set(CONFIG Debug)
endif()
px3700_fresh_work_dir()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# The installed tree holds what a host needs.
foreach(f include/px3700/Px3700.h include/px3700/vcl/Classes.h include/px3700/win32/windows.h
          include/px3700/win32/ErrorText.h include/px3700/testing/ScriptedPort.h
          include/px3700/testing/VirtualClock.h
          include/px3700/host/Host.h include/px3700/wire/Frame.h
          ${LIBDIR}/cmake/Px3700/Px3700Config.cmake
          ${LIBDIR}/cmake/Px3700/Px3700ConfigVersion.cmake
          ${LIBDIR}/cmake/Px3700/Px3700Targets.cmake
          ${LIBDIR}/cmake/Px3700/Px3700TestingTargets.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The test doubles stay apart from the runtime: their headers in a folder of
# their own, their target in an export set of its own, so that a host's program
# that finds the runtime's headers and targets finds no test double among them.
foreach(f include/px3700/px3700/testing/ScriptedPort.h include/px3700/px3700/testing/VirtualClock.h
          include/px3700/px3700/testing/HangUpPort.h)
  if(EXISTS ${prefix}/${f})
    message(FATAL_ERROR "a test double among the runtime's headers: ${f}")
  endif()
endforeach()
file(READ ${prefix}/${LIBDIR}/cmake/Px3700/Px3700Targets.cmake runtime_targets)
string(FIND "${runtime_targets}" "Px3700::testing" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "Px3700::testing is in the runtime's export set")
endif()

# The installed package finds the runtime library beside it by its own RPATH.
file(GLOB package_files ${prefix}/${LIBDIR}/libPx3700_vcl.so.*.*)
if(NOT package_files)
  message(FATAL_ERROR "the package is not installed in ${prefix}/${LIBDIR}")
endif()
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "linux+elf")
file(GET_RUNTIME_DEPENDENCIES
     LIBRARIES ${package_files}
     RESOLVED_DEPENDENCIES_VAR resolved
     UNRESOLVED_DEPENDENCIES_VAR unresolved
     POST_INCLUDE_REGEXES "px3700"
     POST_EXCLUDE_REGEXES ".*")
if(unresolved)
  message(FATAL_ERROR "the installed package cannot find: ${unresolved}")
endif()
list(FILTER resolved INCLUDE REGEX "libpx3700_rtl")
list(LENGTH resolved count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the installed package does not load the runtime library: '${resolved}'")
endif()
file(REAL_PATH "${resolved}" runtime)
get_filename_component(runtime_dir "${runtime}" DIRECTORY)
file(REAL_PATH "${prefix}/${LIBDIR}" real_libdir)
if(NOT runtime_dir STREQUAL real_libdir)
  message(FATAL_ERROR "the installed package loads another runtime library: ${runtime}")
endif()

# The installed programs carry what they are, nothing more: the site program
# no test double (scripted port, virtual clock), the simulator no host code.
if(EXISTS ${prefix}/bin/px3700)
  find_program(nm_exe nm REQUIRED)
  foreach(check "px3700;ScriptedPort;VirtualClock;px3700::testing::"
                "px3700-sim;px3700::host::;px3700::trace::TraceFormatter")
    list(POP_FRONT check program)
    # The symbols go through grep: a sanitized build's run to many megabytes,
    # too many for CMake to hold and search in good time.
    set(patterns)
    foreach(forbidden IN LISTS check)
      list(APPEND patterns -e ${forbidden})
    endforeach()
    execute_process(COMMAND ${nm_exe} -C ${prefix}/bin/${program}
                    COMMAND grep -F -m 1 ${patterns}
                    OUTPUT_VARIABLE found RESULTS_VARIABLE rcs)
    list(GET rcs 0 rc)
    execute_process(COMMAND ${nm_exe} ${prefix}/bin/${program} COMMAND grep -c -F " main"
                    OUTPUT_VARIABLE mains OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR mains STREQUAL "" OR mains EQUAL 0)
      message(FATAL_ERROR "nm could not read the symbols of ${prefix}/bin/${program}")
    endif()
    if(NOT found STREQUAL "")
      string(SUBSTRING "${found}" 0 120 found)
      message(FATAL_ERROR "the installed ${program} carries ${found}")
    endif()
  endforeach()
  message(STATUS "the installed programs' symbols: ok")
endif()

set(configure_args -S ${PROJECT_DIR} -B ${host_build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(HOST_FLAGS)
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}"
       "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
endif()
run("configure the host" ${CMAKE_COMMAND} ${configure_args})

# It must have found this prefix's package, not some other one.
file(STRINGS ${host_build}/CMakeCache.txt found_dir REGEX "^Px3700_DIR:")
string(FIND "${found_dir}" "=${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the host found another Px3700: ${found_dir}")
endif()

run("build the host" ${CMAKE_COMMAND} --build ${host_build} --config ${CONFIG})

# No LD_LIBRARY_PATH: the program finds the installed libraries by itself.
find_program(host_exe px3700_host PATHS ${host_build} ${host_build}/${CONFIG} NO_DEFAULT_PATH
             REQUIRED)
run("run the host" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${host_exe})
message("${last_output}")

find_program(host_test_exe px3700_host_test PATHS ${host_build} ${host_build}/${CONFIG}
             NO_DEFAULT_PATH REQUIRED)
run("run the host's own test" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${host_test_exe})
message("${last_output}")

find_program(host_engine_exe px3700_host_engine PATHS ${host_build} ${host_build}/${CONFIG}
             NO_DEFAULT_PATH REQUIRED)
run("run the host on the host engine" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${host_engine_exe})
message("${last_output}")
