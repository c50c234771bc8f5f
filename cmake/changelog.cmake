# Makes the Debian changelog from NEWS, so that each release's changes are written once:
#
#   patchmaker_write_changelog(<output file>)
#
# Every NEWS section "patchmaker VERSION (YYYY-MM-DD)" becomes an entry, newest first, signed by
# PATCHMAKER_MAINTAINER and dated at midnight UTC of its day; each "* " item becomes a bullet.
# The newest section must be PROJECT_VERSION's, so that NEWS and the package never disagree.

# Seconds from 1970-01-01 to midnight UTC of a civil date (proleptic Gregorian calendar).
function(patchmaker_epoch_of_day year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month_index "${month} + 9")
    else()
        math(EXPR month_index "${month} - 3")
    endif()
    math(EXPR day_of_year "(153 * ${month_index} + 2) / 5 + ${day} - 1")
    math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${day_of_year}")
    # 719468 days lie between 0000-03-01, the origin of the count above, and 1970-01-01.
    math(EXPR seconds "(${days} - 719468) * 86400")
    set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(patchmaker_write_changelog output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
    file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
    # A ';' would split CMake's list of sections: it travels as a control character instead.
    string(ASCII 1 semicolon)
    string(REPLACE ";" "${semicolon}" news "${news}")
    string(REGEX MATCHALL "patchmaker [^ \n]+ \\([0-9]+-[0-9]+-[0-9]+\\)\n\n(\\* [^\n]*\n(  [^\n]*\n)*)+"
        sections "${news}")
    if(NOT sections)
        message(FATAL_ERROR "NEWS has no section \"patchmaker VERSION (YYYY-MM-DD)\"")
    endif()
    set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(changelog "")
    foreach(section IN LISTS sections)
        string(REGEX MATCH "^patchmaker ([^ \n]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)\n\n(.*)$"
            unused "${section}")
        set(version ${CMAKE_MATCH_1})
        set(items "${CMAKE_MATCH_5}")
        # math() turns "08" into 8.
        math(EXPR month "${CMAKE_MATCH_3} + 0")
        math(EXPR day "${CMAKE_MATCH_4} + 0")
        patchmaker_epoch_of_day(${CMAKE_MATCH_2} ${month} ${day} epoch)
        if(NOT changelog)
            if(NOT version STREQUAL PROJECT_VERSION)
                message(FATAL_ERROR "NEWS begins with ${version}, not ${PROJECT_VERSION}")
            endif()
        endif()
        # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: the day of the week too.
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
        string(REGEX REPLACE "\n+$" "" items "${items}")
        string(REPLACE "${semicolon}" ";" items "${items}")
        string(REGEX REPLACE "(^|\n)\\* " "\\1  * " items "${items}")
        string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" items "${items}")
        string(APPEND changelog "${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n"
            "${items}\n\n -- ${PATCHMAKER_MAINTAINER}  ${date}\n\n")
    endforeach()
    if(saved_epoch STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
    else()
        set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
    endif()
    string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
    # Rewritten only when it changes, so that a configure alone rebuilds nothing.
    file(WRITE ${output}.new "${changelog}")
    file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
    file(REMOVE ${output}.new)
endfunction()
