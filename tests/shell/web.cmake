# Tests of xnbweb. The handler, interceptor and end-to-end tests start the real web engine.
add_library(xnbwebtestsupport STATIC web/webtestsupport.cpp web/webtestsupport.h)
target_link_libraries(xnbwebtestsupport PUBLIC xnbweb zivcab QuaZip::QuaZip Qt5::Widgets Qt5::WebEngineWidgets
    Qt5::Test)
target_link_libraries(xnbwebtestsupport PRIVATE xnbtestsupport)
xnb_warnings(xnbwebtestsupport)

# The archive managers read real zip (QuaZip) and zivcab archives.
xnb_add_test(tst_ziparchiveaccessmanager SOURCES web/tst_ziparchiveaccessmanager.cpp LIBS xnbweb TIMEOUT 120)
# The decoding rule for zip entry names, shared by the zip reader and the plugins.
xnb_add_test(tst_zipnames SOURCES web/tst_zipnames.cpp LIBS xnbzipnames QuaZip::QuaZip)
xnb_add_test(tst_zivcabarchivemanager SOURCES web/tst_zivcabarchivemanager.cpp LIBS xnbweb zivcab TIMEOUT 120)

foreach(name basehandler requestinterceptor contentorigin)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp LIBS xnbwebtestsupport)
endforeach()
foreach(name urlschemes ziphandler filehandler forwardrequestinterceptor createarchivemanager
        createrequestinterceptor webcontent)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp LIBS xnbwebtestsupport TIMEOUT 240)
endforeach()
