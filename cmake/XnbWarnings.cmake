# Warnings for the project's own targets. Call xnb_warnings(<target>) on each of them.
function(xnb_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(XNB_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
