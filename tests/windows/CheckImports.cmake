# Checks that a Windows module takes the serial calls from KERNEL32.dll, the real
# Win32 API, and defines none of them itself (a stand-in compiled in by mistake
# would run instead of Windows). Variables: OBJDUMP MODULE CALLS (a list).
foreach(v OBJDUMP MODULE CALLS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "CheckImports.cmake needs -D${v}=...")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} RESULT_VARIABLE rc OUTPUT_VARIABLE dump)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${rc})")
endif()

# The import table lists each DLL's functions after its "DLL Name:" line.
string(REGEX MATCH "DLL Name: KERNEL32.dll\n([^D]|D[^L])*" kernel32 "${dump}")
if(kernel32 STREQUAL "")
  message(FATAL_ERROR "${MODULE} imports nothing from KERNEL32.dll")
endif()
string(REPLACE "," ";" calls "${CALLS}") # given comma-separated
foreach(call ${calls})
  if(NOT kernel32 MATCHES "[ \t]${call}\n")
    message(FATAL_ERROR "${MODULE} does not import ${call} from KERNEL32.dll")
  endif()
endforeach()

# Nor does it export any of them.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table.*" exports "${dump}")
foreach(call ${calls})
  if(exports MATCHES "[] \t]${call}\n")
    message(FATAL_ERROR "${MODULE} defines ${call} itself")
  endif()
endforeach()
message("imports-checked: ${MODULE} takes ${calls} from KERNEL32.dll")
