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
    app/cameramanager.h app/cameramanager.cpp
)
target_include_directories(xnbprocess PUBLIC ${CMAKE_SOURCE_DIR}/shell /usr/include/qzxing)
target_compile_definitions(xnbprocess
    PUBLIC QZXING_QML QZXING_MULTIMEDIA
    PRIVATE XNB_URL_PROTOCOLS="${XNB_URL_PROTOCOLS}")
target_link_libraries(xnbprocess PUBLIC xnbcore Qt5::Widgets Qt5::Network Qt5::Multimedia qzxing)
xnb_warnings(xnbprocess)
