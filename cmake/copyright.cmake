# Reads the copyright line and the license's name from LICENSE, so that `--version`, the Debian
# copyright file and the Windows version resource all say what LICENSE says. Sets
#
#   PATCHMAKER_COPYRIGHT        "Copyright (c) <year> <holder>", LICENSE's own line
#   PATCHMAKER_COPYRIGHT_HOLDER "<year> <holder>"
#   PATCHMAKER_LICENSE          the license's short name and where its text is published,
#                               "MIT <https://opensource.org/license/mit>" for "MIT License"
#   PATCHMAKER_LICENSE_TERMS    the text after the copyright line
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "^([^\n]*) License\n\n(Copyright \\(c\\) ([^\n]*))\n\n(.*)$")
    message(FATAL_ERROR "LICENSE does not start with '<name> License' and a copyright line")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" license_id)
set(PATCHMAKER_LICENSE "${CMAKE_MATCH_1} <https://opensource.org/license/${license_id}>")
set(PATCHMAKER_COPYRIGHT "${CMAKE_MATCH_2}")
set(PATCHMAKER_COPYRIGHT_HOLDER "${CMAKE_MATCH_3}")
string(REGEX REPLACE "\n+$" "" PATCHMAKER_LICENSE_TERMS "${CMAKE_MATCH_4}")
