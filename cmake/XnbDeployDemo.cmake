# cmake -DSOURCE=<demo file> -DTARGET=<file beside the program> -P XnbDeployDemo.cmake
#
# Puts the demo's file beside the program, unless a file of the user's own is there: the program
# folder is also where the README has users put their own data.bin and zivshell.config, and a build
# must never replace them. The stamp beside the target (".<name>.demo-sha256") holds the hash of the
# demo file this script last put there; a target whose hash is neither that nor the new demo file's
# is the user's. Removing the target (or its stamp and the target) brings the demo back.
if(NOT SOURCE OR NOT TARGET)
    message(FATAL_ERROR "XnbDeployDemo.cmake: -DSOURCE=<file> -DTARGET=<file> are needed")
endif()
get_filename_component(folder "${TARGET}" DIRECTORY)
get_filename_component(name "${TARGET}" NAME)
set(stamp "${folder}/.${name}.demo-sha256")

file(SHA256 "${SOURCE}" demo_hash)
if(EXISTS "${TARGET}")
    if(IS_DIRECTORY "${TARGET}")
        message(STATUS "Keeping ${TARGET}: a folder, not the demo's ${name}")
        return()
    endif()
    file(SHA256 "${TARGET}" present_hash)
    set(stamped_hash "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" stamped_hash)
        string(STRIP "${stamped_hash}" stamped_hash)
    endif()
    if(present_hash STREQUAL demo_hash)
        if(NOT stamped_hash STREQUAL demo_hash)
            file(WRITE "${stamp}" "${demo_hash}\n")
        endif()
        return()
    endif()
    if(NOT present_hash STREQUAL stamped_hash)
        message(STATUS "Keeping your own ${TARGET}; remove it to get the demo's back")
        return()
    endif()
endif()

file(MAKE_DIRECTORY "${folder}")
# Written beside the target and renamed over it: a build stopped half-way leaves the old file whole.
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy "${SOURCE}" "${TARGET}.demo-part" RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
    message(FATAL_ERROR "Cannot copy ${SOURCE} to ${TARGET}.demo-part")
endif()
file(RENAME "${TARGET}.demo-part" "${TARGET}")
file(WRITE "${stamp}" "${demo_hash}\n")
