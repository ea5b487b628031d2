# Folders that join the build by being there: a plugin, a tool or a benchmark needs only a folder
# with a CMakeLists.txt, no edit of its parent.

# Adds every folder below the current one that has a CMakeLists.txt, in name order.
macro(xnb_add_all_subdirs)
    file(GLOB _xnb_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _xnb_dirs)
    foreach(_xnb_dir ${_xnb_dirs})
        # The glob also lists files and folders that are not part of the build.
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_xnb_dir}/CMakeLists.txt)
            add_subdirectory(${_xnb_dir})
        endif()
    endforeach()
endmacro()
