# The Windows resources of a program: a version resource and a manifest, both made from
# project()'s version, so that Explorer's Details tab and the loader see what --version says.
#
#   patchmaker_add_windows_resources(<target> "<file description>")
#
# Does nothing on other hosts. The manifest asks for the UTF-8 code page, long paths, Windows
# 10/11 behaviour and no elevation (cmake/windows/program.manifest.in says why).
if(WIN32)
    enable_language(RC)
    include(${CMAKE_CURRENT_LIST_DIR}/copyright.cmake)
endif()

function(patchmaker_add_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    set(program_name ${target})
    set(program_description "${description}")
    # Four numbers, as both the manifest and VERSIONINFO want them: 1.1 is 1.1.0.0.
    set(numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number "${PROJECT_VERSION_${part}}")
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "." resource_version)
    list(JOIN numbers "," resource_version_commas)
    set(folder ${CMAKE_CURRENT_BINARY_DIR})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in
        ${folder}/${program_name}.manifest @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in
        ${folder}/${program_name}.rc @ONLY)
    target_sources(${target} PRIVATE ${folder}/${program_name}.rc)
    # windres finds the manifest beside the .rc; a changed manifest rebuilds the resource.
    set_source_files_properties(${folder}/${program_name}.rc PROPERTIES
        OBJECT_DEPENDS ${folder}/${program_name}.manifest)
    target_include_directories(${target} PRIVATE ${folder})
endfunction()
