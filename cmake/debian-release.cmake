# The Debian packages' release (scripts/debian-release): the release this
# machine runs, whose number each package built here carries in its version,
# and the other supported release, whose packages stage 52-other-release
# builds in a root of that release (scripts/release-root).
#   TALLOWFEN_DEB_RELEASE        12 or 13; empty on any other system
#   TALLOWFEN_DEB_OTHER_RELEASE  13 or 12; empty on any other system
#   tallowfen_deb_file(<var> <release> <arch>)
#       the package's file name, tallowfen_1.0.0+deb13_arm64.deb
# Included by each directory that needs it (the variables are the including
# directory's).

execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-release this
  OUTPUT_VARIABLE TALLOWFEN_DEB_RELEASE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-release other
  OUTPUT_VARIABLE TALLOWFEN_DEB_OTHER_RELEASE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

function(tallowfen_deb_file var release arch)
  set(${var} tallowfen_${PROJECT_VERSION}+deb${release}_${arch}.deb PARENT_SCOPE)
endfunction()
