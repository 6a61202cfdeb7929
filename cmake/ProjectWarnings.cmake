# Warnings are errors in the project's own targets; third-party code is left alone.
function(px3700_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Werror)
endfunction()
