# Installs a build tree into a fresh prefix and into a staging folder, and checks
# the systemd unit of each. Variables: BUILD_DIR CONFIG WORK_DIR UNIT_DIR BINDIR
# SYSTEMD_ANALYZE (empty: not installed, the unit's paths are still checked).
include(${CMAKE_CURRENT_LIST_DIR}/HostSteps.cmake)
px3700_require(InstalledUnit.cmake BUILD_DIR WORK_DIR UNIT_DIR BINDIR)
if(NOT CONFIG)
  set(CONFIG Debug)
endif()
px3700_fresh_work_dir()

# The unit's value of a directive; fails unless it is there once.
function(unit_value out unit key)
  file(STRINGS "${unit}" lines REGEX "^${key}=")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${unit}: ${count} lines ${key}=")
  endif()
  string(REGEX REPLACE "^${key}=" "" value "${lines}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Checks the unit of an install to `final` (where it runs), found under `root`
# (the same folder, or a staging folder that holds it).
function(check_unit root final)
  set(unit "${root}${final}/${UNIT_DIR}/px3700.service")
  if(NOT EXISTS "${unit}")
    message(FATAL_ERROR "no unit installed at ${unit}")
  endif()
  unit_value(exec "${unit}" ExecStart)
  set(program "${final}/${BINDIR}/px3700")
  if(NOT exec STREQUAL "${program} serve --config /etc/px3700/site.json")
    message(FATAL_ERROR "${unit}: ExecStart=${exec}, not the installed ${program}")
  endif()
  if(NOT EXISTS "${root}${program}" OR IS_DIRECTORY "${root}${program}")
    message(FATAL_ERROR "${unit}: ExecStart names ${program}, which is not installed")
  endif()
  unit_value(docs "${unit}" Documentation)
  string(REPLACE " " ";" docs "${docs}")
  foreach(doc ${docs})
    if(NOT doc MATCHES "^file://${final}/")
      message(FATAL_ERROR "${unit}: Documentation ${doc} is not in the install ${final}")
    endif()
    string(REGEX REPLACE "^file://" "" path "${doc}")
    if(NOT EXISTS "${root}${path}")
      message(FATAL_ERROR "${unit}: Documentation names ${path}, which is not installed")
    endif()
  endforeach()
endfunction()

# A fresh prefix, other than the one the build was configured with.
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
check_unit("" "${prefix}")
run("run the installed program" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
    ${prefix}/${BINDIR}/px3700 --version)
if(SYSTEMD_ANALYZE)
  # It says what it finds wrong on stderr, and fails for some of it only.
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${prefix}/${UNIT_DIR}/px3700.service
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "Unknown|Invalid|not executable|Failed|No such")
    message(FATAL_ERROR "systemd-analyze verify (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "verify the installed unit: ok")
endif()

# A staged install (a package's build): the paths are those of the final prefix.
set(stage ${WORK_DIR}/stage)
run("staged install" ${CMAKE_COMMAND} -E env DESTDIR=${stage}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/px3700 --config ${CONFIG})
check_unit("${stage}" "/opt/px3700")
