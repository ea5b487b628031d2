# xnb_add_plugin(<name> <sources...>)
# The static library xnbplugin_<name> of the plugin in plugins/<name>/, also known as
# xnb::plugin_<name>: linking that name fails the configuration, not the link, when the plugin is
# missing. The plugin stands on xnbcore; its headers are included by its folder, e.g.
# "storage/cstorage.h". Link what its own code needs to it, PRIVATE unless its headers show it.
function(xnb_add_plugin name)
    add_library(xnbplugin_${name} STATIC ${ARGN})
    add_library(xnb::plugin_${name} ALIAS xnbplugin_${name})
    target_include_directories(xnbplugin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/plugins)
    target_link_libraries(xnbplugin_${name} PUBLIC xnbcore)
    xnb_warnings(xnbplugin_${name})
endfunction()
