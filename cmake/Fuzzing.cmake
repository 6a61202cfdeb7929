# The fuzz build (PX3700_BUILD_FUZZERS): a build directory in which
# every library of the project is compiled with the fuzzers' instrumentation, so
# that the targets in fuzz/ link the libraries they fuzz as they are. Included
# before any target is defined; with PX3700_SANITIZE the same tree also builds
# and runs the tests (the asan preset). Two kinds (PX3700_FUZZ_COVERAGE):
#   OFF  libFuzzer's coverage feedback, AddressSanitizer and UBSan (no recovery:
#        undefined behaviour is a crash), for finding faults (scripts/fuzz);
#   ON   clang's source-based coverage and no sanitizer, for measuring what the
#        corpora reach (scripts/fuzz coverage).
option(PX3700_FUZZ_COVERAGE "Fuzz build: source-based coverage instead of the sanitizers" OFF)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR
    "PX3700_BUILD_FUZZERS needs clang++ with libFuzzer, but the C++ compiler is "
    "${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}). Configure a separate build "
    "directory with -DCMAKE_CXX_COMPILER=clang++ -DPX3700_BUILD_FUZZERS=ON.")
endif()
if(PX3700_SANITIZE AND PX3700_FUZZ_COVERAGE)
  message(FATAL_ERROR "PX3700_FUZZ_COVERAGE measures without the sanitizers: leave PX3700_SANITIZE off")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address,undefined")
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] PX3700_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT PX3700_HAVE_LIBFUZZER)
  message(FATAL_ERROR
    "PX3700_BUILD_FUZZERS: ${CMAKE_CXX_COMPILER} cannot link -fsanitize=fuzzer,address,undefined; "
    "install the clang runtime libraries (on Debian: libclang-rt-<version>-dev).")
endif()

if(PX3700_FUZZ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
else()
  # fuzzer-no-link: the coverage feedback without libFuzzer's main, which only
  # the fuzz targets link (px3700_fuzzer in fuzz/CMakeLists.txt). With
  # PX3700_SANITIZE (the asan preset: the sanitizer build's tests and the fuzz
  # targets from one compilation) the sanitizers are already on.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT PX3700_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
