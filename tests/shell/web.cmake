# Tests of xnbweb. The handler, interceptor and end-to-end tests start the real web engine.
set(xnb_web_test_support web/webtestsupport.cpp web/webtestsupport.h)
set(xnb_web_test_libs xnbweb zivcab QuaZip::QuaZip Qt5::Widgets Qt5::WebEngineWidgets)

foreach(name basehandler requestinterceptor)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp ${xnb_web_test_support} LIBS ${xnb_web_test_libs})
endforeach()
foreach(name urlschemes ziphandler filehandler forwardrequestinterceptor createarchivemanager
        createrequestinterceptor webcontent)
    xnb_add_test(tst_${name} SOURCES web/tst_${name}.cpp ${xnb_web_test_support} LIBS ${xnb_web_test_libs}
        TIMEOUT 240)
endforeach()
