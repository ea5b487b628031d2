# xnb_zivcab_pack(OUTPUT <archive> FOLDER <folder> [DEPENDS <files or targets>...])
# A build rule that packs <folder> into <archive> with the project's own zivcab-pack. A folder of
# the source tree is watched file by file (a file added or removed re-runs the configuration); a
# folder the build itself makes is not, so name the rule that makes it in DEPENDS. Name <archive>
# in a target's DEPENDS, in the same folder, to have it made.
function(xnb_zivcab_pack)
    cmake_parse_arguments(P "" "OUTPUT;FOLDER" "DEPENDS" ${ARGN})
    if(NOT P_OUTPUT OR NOT P_FOLDER OR P_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "xnb_zivcab_pack(OUTPUT <archive> FOLDER <folder> [DEPENDS ...]), "
                            "not: ${ARGN}")
    endif()
    set(inputs)
    string(FIND "${P_FOLDER}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT in_build EQUAL 0)
        file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${P_FOLDER}/*)
    endif()
    add_custom_command(OUTPUT ${P_OUTPUT}
        COMMAND zivcab-pack ${P_FOLDER} ${P_OUTPUT}
        DEPENDS zivcab-pack ${inputs} ${P_DEPENDS}
        COMMENT "Packing ${P_FOLDER} into ${P_OUTPUT}"
        VERBATIM)
endfunction()
