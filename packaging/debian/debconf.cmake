# Debconf: the questions of corvela-student and corvela-teacher (templates, translated in po/)
# and the config script that asks them (config.in). Included from packaging/CMakeLists.txt.
#
# After a change to the texts of templates, run "debconf-updatepo --podir=debian/po
# --msgid-bugs-address=corvela@example.org" in packaging/ and have the translations updated.

set(corvela_debconf_dir "${CMAKE_CURRENT_LIST_DIR}")

find_program(PO2DEBCONF po2debconf)
if(NOT PO2DEBCONF)
    message(FATAL_ERROR "po2debconf (package po-debconf) is missing: run scripts/install-deps")
endif()

# What a package with debconf questions depends on.
set(CORVELA_DEBCONF_DEPENDS "debconf (>= 0.5) | debconf-2.0")

# Makes the side's templates (with their translations) and config script in
# <binary dir>/<side>/, both at hand when cpack runs after the build, and sets out_var to the
# two files for CPACK_DEBIAN_<SIDE>_PACKAGE_CONTROL_EXTRA.
#   corvela_debconf_files(student|teacher out_var)
function(corvela_debconf_files side out_var)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${side}")
    set(templates "${dir}/templates")
    file(GLOB translations CONFIGURE_DEPENDS "${corvela_debconf_dir}/po/*.po")
    add_custom_command(OUTPUT "${templates}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${PO2DEBCONF} --encoding=utf8 --podir "${corvela_debconf_dir}/po"
                --output "${templates}" "${corvela_debconf_dir}/templates"
        DEPENDS "${corvela_debconf_dir}/templates" ${translations}
        VERBATIM)
    add_custom_target(corvela_debconf_${side} ALL DEPENDS "${templates}")

    set(CORVELA_SIDE ${side})
    configure_file("${corvela_debconf_dir}/config.in" "${dir}/config" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
    set(${out_var} "${templates};${dir}/config" PARENT_SCOPE)
endfunction()
