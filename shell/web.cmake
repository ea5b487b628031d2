# xnbzipnames: how the names of zip entries are decoded and stored, and what minizip cannot tell of
# an archive, shared by the web application's zip reader and the plugins that read zip archives. Its
# headers show no QuaZip, so the plugins link it (and QuaZip) privately.
add_library(xnbzipnames STATIC
    web/zipformat.cpp
    web/zipformat.h
    web/zipnames.cpp
    web/zipnames.h
)
target_include_directories(xnbzipnames PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(xnbzipnames PUBLIC Qt5::Core PRIVATE QuaZip::QuaZip)
xnb_warnings(xnbzipnames)

# xnbweb: what the web view is served through - the URL schemes "zivzip" and "zivfile", their
# handlers, the request interceptors, the archive access managers for zip (QuaZip) and zivcab
# archives, and the factories the bridge object uses to make the manager and the interceptor.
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
    web/ziparchiveaccessmanager.cpp
    web/ziparchiveaccessmanager.h
    web/zipentrydevice.cpp
    web/zipentrydevice.h
    web/zivcabarchivemanager.cpp
    web/zivcabarchivemanager.h
    web/createarchivemanager.cpp
    web/createarchivemanager.h
    web/createrequestinterceptor.cpp
    web/createrequestinterceptor.h
)
# The handlers and interceptors derive from Qt WebEngine Core classes and the zip manager's header
# holds a QuaZip; zivcab and the profile (WebEngineWidgets) stay inside.
target_link_libraries(xnbweb
    PUBLIC
    xnbcore
    Qt5::WebEngineCore
    QuaZip::QuaZip
    PRIVATE
    xnbzipnames
    zivcab
    Qt5::WebEngineWidgets)
xnb_warnings(xnbweb)
