# xnbcore: the shell's foundations - vocabulary, paths/settings/state, deployment secrets, responses,
# plugin base, tasks, application events and the interface of the web application's archive (the
# zip and zivcab readers behind it are in xnbweb, so the plugins see neither QuaZip nor zivcab).
# Consumers include headers by area, e.g. #include "app/pathsmanager.h", "bridge/task.h",
# "web/archiveaccessmanager.h".
set(xnbcore_sources
    app/constants.h app/constants.cpp
    app/singleton.h app/singleton.cpp
    app/pathsmanager.h app/pathsmanager.cpp
    app/settingsmanager.h app/settingsmanager.cpp
    app/statemanager.h app/statemanager.cpp
    app/deploymentsecrets.h app/deploymentsecrets.cpp
    app/memoryuse.h app/memoryuse.cpp
    bridge/iresponse.h bridge/iresponse.cpp
    bridge/iidentifiable.h
    bridge/iplugin.h bridge/iplugin.cpp
    bridge/task.h bridge/task.cpp
    bridge/qmlevent.h bridge/qmlevent.cpp
    bridge/exceptions.h bridge/exceptions.cpp
    web/archiveaccessmanager.h web/archiveaccessmanager.cpp
    web/archivefailure.h web/archivefailure.cpp
    web/qfs.h web/qfs.cpp
    platform/regularfile.h platform/regularfile.cpp
    platform/wholefile.h platform/wholefile.cpp
    platform/kernelfiles.h platform/kernelfiles.cpp
)
list(TRANSFORM xnbcore_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

add_library(xnbcore STATIC ${xnbcore_sources})
target_include_directories(xnbcore PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The task framework's future tasks run on Qt Concurrent's pool.
target_link_libraries(xnbcore PUBLIC Qt5::Core Qt5::Concurrent)
xnb_warnings(xnbcore)
