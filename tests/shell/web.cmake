# Tests of xnbweb. The handler, interceptor and end-to-end tests start the real web engine.
add_library(xnbwebtestsupport STATIC web/webtestsupport.cpp web/webtestsupport.h)
target_link_libraries(xnbwebtestsupport PUBLIC xnbweb zivcab QuaZip::QuaZip Qt5::Widgets Qt5::WebEngineWidgets
    Qt5::Test)
target_include_directories(xnbwebtestsupport PRIVATE ${CMAKE_SOURCE_DIR}/tests)
xnb_warnings(xnbwebtestsupport)

foreach(name basehandler requestinterceptor contentorigin)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp LIBS xnbwebtestsupport)
endforeach()
foreach(name urlschemes ziphandler filehandler forwardrequestinterceptor createarchivemanager
        createrequestinterceptor webcontent)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp LIBS xnbwebtestsupport TIMEOUT 240)
endforeach()
