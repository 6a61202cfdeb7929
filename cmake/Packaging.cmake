# Installed CMake package: find_package(Px3700 CONFIG REQUIRED), Px3700::px3700.
