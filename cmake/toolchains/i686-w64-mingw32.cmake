# 32-bit Windows, the component's own platform: long is 32 bits, as in the original.
set(PX3700_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
