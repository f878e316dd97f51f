# Settings every target of our own gets: strict warnings (errors unless CORVELA_WERROR is off).
# Qt and other imported targets come in as system headers, so their warnings stay out.
function(corvela_target_defaults target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
        -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
    # Our headers are included qualified by their folder: "wire/...", "platform/system/...".
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    if(CORVELA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER)
endfunction()

# What every test runs with: power requests are only recorded (nothing may end the session or
# the machine), broadcasts stay on loopback, windows go to the offscreen platform unless a
# test asks for a display, and the X libraries' own allocations are not reported as leaks.
set(CORVELA_TEST_ENVIRONMENT
    QT_QPA_PLATFORM=offscreen
    CORVELA_POWER=record
    CORVELA_BROADCAST_ADDRESS=127.255.255.255
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan_x11.supp)

# One QtTest executable, registered with CTest under its own name.
#   corvela_add_test(tst_name SOURCES a.cpp ... [LIBS lib ...] [DEFINES NAME=value ...]
#                    [DEPENDS target ...] [ENVIRONMENT VAR=value ...] [WRAPPER command ...]
#                    [TIMEOUT seconds] [AUTOUIC])
# ENVIRONMENT adds to (and overrides) the common test environment; WRAPPER runs the test
# through a command such as xvfb-run; DEPENDS names programs the test starts.
function(corvela_add_test name)
    cmake_parse_arguments(ARG "AUTOUIC" "TIMEOUT" "SOURCES;LIBS;DEFINES;DEPENDS;ENVIRONMENT;WRAPPER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    corvela_target_defaults(${name})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    if(ARG_AUTOUIC)
        set_target_properties(${name} PROPERTIES AUTOUIC ON)
    endif()
    if(ARG_DEFINES)
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    endif()
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
    set(environment ${CORVELA_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# Stamps a program file with its version (the project version unless VERSION is given), so
# that FileVersionText() reads it back from the file.
#   corvela_stamp_version(target [VERSION 3.1.0.12])
function(corvela_stamp_version target)
    cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
    if(NOT ARG_VERSION)
        set(ARG_VERSION "${PROJECT_VERSION}")
    endif()
    string(REPLACE "." ";" parts "${ARG_VERSION}.0.0.0.0")
    list(GET parts 0 STAMP_MAJOR)
    list(GET parts 1 STAMP_MINOR)
    list(GET parts 2 STAMP_PATCH)
    list(GET parts 3 STAMP_TWEAK)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.cpp")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/version_stamp.cpp.in" "${out}" @ONLY)
    target_sources(${target} PRIVATE "${out}")
endfunction()

# Where the packages put the package folder of their side: the setup and the files it
# installs, side by side (absolute, so that DESTDIR and cpack put it where the package's
# maintainer scripts start the setup). There the programs stay: the setup, run with
# --packaged, writes the settings, the menu and autostart entries and the rest around them.
set(CORVELA_PACKAGE_DIR "/usr/lib/corvela" CACHE PATH "Folder of the installed package folder")
# The packages' revision of the project version (packaging/debian/changelog names both).
set(CORVELA_DEBIAN_REVISION 2)

# Builds a program's language modules from translations/<TS_BASE>_enu.ts and _csy.ts into
# <MODULE_NAME>.enu and <MODULE_NAME>.csy beside the program (MODULE_NAME defaults to the
# target's name). packaging/ puts them into the package folder.
#   corvela_add_language_modules(target TS_BASE corvela [MODULE_NAME name])
function(corvela_add_language_modules target)
    cmake_parse_arguments(ARG "" "TS_BASE;MODULE_NAME" "" ${ARGN})
    if(NOT ARG_MODULE_NAME)
        set(ARG_MODULE_NAME ${target})
    endif()
    set(outputs)
    foreach(lang enu csy)
        set(ts "${PROJECT_SOURCE_DIR}/translations/${ARG_TS_BASE}_${lang}.ts")
        set(out "${CMAKE_CURRENT_BINARY_DIR}/${ARG_MODULE_NAME}.${lang}")
        add_custom_command(OUTPUT "${out}"
            COMMAND Qt6::lrelease -silent "${ts}" -qm "${out}"
            DEPENDS "${ts}" VERBATIM)
        list(APPEND outputs "${out}")
    endforeach()
    add_custom_target(${target}_language_modules DEPENDS ${outputs})
    add_dependencies(${target} ${target}_language_modules)
endfunction()
