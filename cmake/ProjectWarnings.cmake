# The project's warnings on its own targets; third-party code is left alone. They
# are errors only with PX3700_WERROR (the presets and CI).
function(px3700_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough)
  if(PX3700_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
