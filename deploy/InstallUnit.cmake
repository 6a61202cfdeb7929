# Install step of the systemd unit (run by cmake --install): the unit with the
# program and the documents of the prefix this install goes to. Variables set
# by deploy/CMakeLists.txt: PX3700_UNIT_TEMPLATE, PX3700_UNIT_OUTPUT,
# PX3700_UNIT_DIR, PX3700_UNIT_BINDIR, PX3700_UNIT_DOCDIR.

# A folder as the installed tree has it: relative ones under the prefix.
function(px3700_installed_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

px3700_installed_dir(PX3700_BIN_DIR "${PX3700_UNIT_BINDIR}")
px3700_installed_dir(PX3700_DOC_DIR "${PX3700_UNIT_DOCDIR}")
px3700_installed_dir(unit_dir "${PX3700_UNIT_DIR}")
configure_file("${PX3700_UNIT_TEMPLATE}" "${PX3700_UNIT_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${PX3700_UNIT_OUTPUT}")
