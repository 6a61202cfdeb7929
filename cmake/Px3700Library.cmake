# px3700_library(NAME SOURCE... [EXPORT SET]): one of the project's libraries,
# made alike: the static library px3700_NAME, known as Px3700::NAME (export
# name NAME), position independent (a shared module may link it), C++17, with
# the project's warnings, its public headers under its folder's include/
# (px3700/NAME/...). With EXPORT it is installed into that export set, its
# headers into include/px3700/NAME. Links and private include folders are the
# caller's.
function(px3700_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT" "")
  set(target px3700_${name})
  add_library(${target} STATIC ${arg_UNPARSED_ARGUMENTS})
  add_library(Px3700::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_17)
  px3700_warnings(${target})
  if(arg_EXPORT)
    install(TARGETS ${target} EXPORT ${arg_EXPORT} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(DIRECTORY include/px3700/${name} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/px3700)
  endif()
endfunction()
