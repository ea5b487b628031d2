# xnbweb: what the web view is served through - the URL schemes "zivzip" and "zivfile", their
# handlers, the request interceptors, and the factories the bridge object uses to make the
# archive access manager and the interceptor.
add_library(xnbweb STATIC
    web/weblogging.cpp
    web/weblogging.h
    web/contentorigin.cpp
    web/contentorigin.h
    web/urlschemes.cpp
    web/urlschemes.h
    web/basehandler.cpp
    web/basehandler.h
    web/ziphandler.cpp
    web/ziphandler.h
    web/filehandler.cpp
    web/filehandler.h
    web/requestinterceptor.cpp
    web/requestinterceptor.h
    web/forwardrequestinterceptor.cpp
    web/forwardrequestinterceptor.h
    web/createarchivemanager.cpp
    web/createarchivemanager.h
    web/createrequestinterceptor.cpp
    web/createrequestinterceptor.h
)
target_include_directories(xnbweb PUBLIC ${CMAKE_SOURCE_DIR}/shell)
target_link_libraries(xnbweb PUBLIC
    xnbcore
    Qt5::WebEngineCore
    Qt5::WebEngineWidgets
    Qt5::WebEngine
    Qt5::Network)
xnb_warnings(xnbweb)
