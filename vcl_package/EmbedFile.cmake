# Writes the bytes of INPUT as a comma-separated list of C++ byte literals to
# OUTPUT, for an array initialiser: cmake -DINPUT=a.bmp -DOUTPUT=a.inc -P EmbedFile.cmake
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "EmbedFile.cmake needs -DINPUT=<file> -DOUTPUT=<file>")
endif()
file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
# Rewritten only when the bytes change, so the package is not rebuilt for nothing.
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name}; do not edit.\n${bytes}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
