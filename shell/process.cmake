# xnbprocess: the process layer - single-instance guard, application object (log file, "--open-uri"),
# camera manager and the platform layers they stand on (user session, URL protocol registration).

# Blank-separated URL protocol names the program registers itself for at every start.
set(XNB_URL_PROTOCOLS "" CACHE STRING "URL protocols the program handles, separated by blanks")

add_library(xnbprocess STATIC
    platform/usersession.h platform/usersession.cpp
    platform/urlprotocolregistrar.h platform/urlprotocolregistrar.cpp
    app/qsingleinstance.h app/qsingleinstance_p.h app/qsingleinstance.cpp
    app/clientinstance_p.h app/clientinstance.cpp
    app/shellapplication.h app/shellapplication.cpp
    app/processend.h app/processend.cpp
    app/cameramanager.h app/cameramanager.cpp
)
target_compile_definitions(xnbprocess PRIVATE XNB_URL_PROTOCOLS="${XNB_URL_PROTOCOLS}")
# The application object is a QApplication; the guard's socket and the camera stay inside.
target_link_libraries(xnbprocess
    PUBLIC
    xnbcore
    Qt5::Widgets
    PRIVATE
    Qt5::Network
    Qt5::Multimedia)
xnb_warnings(xnbprocess)
