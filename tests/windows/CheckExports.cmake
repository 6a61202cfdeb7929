# Checks a Windows DLL's export table against its interface: every exported name
# (demangled) must be one of the interface (a name in NAMES, or one that begins
# with a prefix in PREFIXES), and every name in REQUIRED must be exported. What a
# DLL exports beyond its interface (a static library linked into it, the
# runtime's templates, another DLL's type information) is what a host binds to
# by accident and breaks on with the next release.
# Variables: OBJDUMP CXXFILT MODULE PREFIXES NAMES REQUIRED (lists given with |
# between the items: the names hold commas).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../installed/HostSteps.cmake)
px3700_require(CheckExports.cmake OBJDUMP CXXFILT MODULE PREFIXES NAMES REQUIRED)
foreach(v PREFIXES NAMES REQUIRED)
  string(REPLACE "|" ";" ${v} "${${v}}")
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} RESULT_VARIABLE rc OUTPUT_VARIABLE dump)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${rc})")
endif()
# The names follow the "[Ordinal/Name Pointer] Table" line, one "[ n] name" each.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(mangled "")
foreach(entry ${entries})
  string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND mangled "${name}")
endforeach()
if(NOT mangled)
  message(FATAL_ERROR "${MODULE} exports nothing")
endif()
# c++filt takes the names as arguments and prints each demangled on a line; the
# export table holds them without the leading underscore of 32-bit symbols.
execute_process(COMMAND ${CXXFILT} --no-strip-underscore ${mangled} RESULT_VARIABLE rc OUTPUT_VARIABLE demangled)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXXFILT} failed (${rc})")
endif()
string(REGEX REPLACE "\n$" "" demangled "${demangled}")
string(REPLACE ";" "\\;" demangled "${demangled}")
string(REPLACE "\n" ";" exported "${demangled}")

set(stray "")
foreach(name IN LISTS exported)
  set(known FALSE)
  if(name IN_LIST NAMES)
    set(known TRUE)
  endif()
  foreach(prefix IN LISTS PREFIXES)
    string(FIND "${name}" "${prefix}" at)
    if(at EQUAL 0)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(APPEND stray "\n  ${name}")
  endif()
endforeach()
set(missing "")
foreach(name IN LISTS REQUIRED)
  if(NOT name IN_LIST exported)
    string(APPEND missing "\n  ${name}")
  endif()
endforeach()
if(NOT stray STREQUAL "" OR NOT missing STREQUAL "")
  message(FATAL_ERROR "${MODULE}: exported beyond its interface:${stray}\n"
                      "not exported:${missing}")
endif()
list(LENGTH exported count)
message("exports-checked: ${MODULE} exports its interface alone (${count} names)")
