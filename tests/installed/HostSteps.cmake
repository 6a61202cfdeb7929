# The steps every installed-host check takes (tests/installed/HostBuild.cmake and
# tests/windows/HostProject.cmake), for cmake -P scripts.

# Fails unless each named variable was given (-DNAME=...).
function(px3700_require script)
  foreach(v ${ARGN})
    if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
      message(FATAL_ERROR "${script} needs -D${v}=...")
    endif()
  endforeach()
endfunction()

# Runs a command as one named step: its output goes to last_output, a failure ends
# the script with the command's output.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${step}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# A fresh work folder: prefix (the installed tree) and host_build inside it.
macro(px3700_fresh_work_dir)
  set(prefix ${WORK_DIR}/prefix)
  set(host_build ${WORK_DIR}/build)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
endmacro()
