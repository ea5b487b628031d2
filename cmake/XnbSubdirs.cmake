# Folders that join the build by being there: a plugin, a tool or a benchmark needs only a folder
# with a CMakeLists.txt, no edit of its parent.

# Adds each named folder below the current one that has a CMakeLists.txt.
macro(xnb_add_subdirs_if_present)
    foreach(dir ${ARGN})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
            add_subdirectory(${dir})
        endif()
    endforeach()
endmacro()

# Adds every folder below the current one that has a CMakeLists.txt, in name order.
macro(xnb_add_all_subdirs)
    file(GLOB _xnb_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _xnb_dirs)
    xnb_add_subdirs_if_present(${_xnb_dirs})
endmacro()
