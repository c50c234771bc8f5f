# The packages that `cpack` makes from an install tree; tools/package.sh runs it for each.
#
# - Debian (`release` preset): patchmaker_<version>_amd64.deb, linked against the system's
#   glibc and zlib as lintian wants.
# - Any x86-64 Linux (`static` preset): patchmaker-<version>-linux-x86_64-static.tar.gz, the
#   programs linked statically, glibc and zlib inside, with a README at the top, the manual
#   pages and bash completion; its top folder works as an install prefix on its own.
# - Windows (`windows` preset): patchmaker-<version>-win64.zip with the two programs, the drop
#   target "Make patch.bat", README.txt and LICENSE.txt in one folder.

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the patchmaker developers")
set(CPACK_PACKAGE_CONTACT "${PATCHMAKER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds patch files of changed game data for Vardane")
set(CPACK_PACKAGE_DESCRIPTION "\
patchmaker packs the data files a modder has changed into patch000.dat, the
patch file that the game Vardane loads over its own data. It looks in the
current folder for each path of a list, made once from the user's own copy
of the game (patchmaker --paths GAMEDIR -a), and stores each file it finds
as its own zlib stream, followed by a directory of the entries. Its
built-in list is a made-up example with the shape of the game's inventory,
not the inventory itself. patchmaker --check shows what a run would pack
and every file of the folder it would leave out. On Linux it finds files
whatever their letter case, so a mod folder copied from Windows works as it
is.
.
patchinfo, shipped with it, lists, verifies and extracts the entries of a
patch file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# A release carries no symbol tables; Debian also rejects unstripped programs.
set(CPACK_STRIP_FILES ON)
if(NOT WIN32)
    # strip keeps .comment, the compilers' names and versions, which the programs never read;
    # Debian's own packages drop it too. Runs after the programs' install rules, for
    # `cmake --install --strip` as for the packages.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(program patchmaker patchinfo)
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()")
endif()
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
elseif(PATCHMAKER_STATIC)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-x86_64-static)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-x86_64)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PATCHMAKER_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # dpkg-shlibdeps reads the programs' dynamic dependencies and names the packages.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
