# Tests of xnbshell: start-up steps, the dispatcher and the bridge object.
xnb_add_test(tst_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_startup.cpp LIBS xnbshell TIMEOUT 60)
xnb_add_test(tst_jsinterface SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_jsinterface.cpp
    LIBS xnbshell xnb::plugin_hardware Qt5::Widgets TIMEOUT 120)
# Where each path the page names points, as the reference's table says.
xnb_add_test(tst_pathrules SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_pathrules.cpp
    LIBS xnbshell xnbtesthttpserver QuaZip::QuaZip Qt5::Widgets TIMEOUT 120)
xnb_add_test(tst_bridgecontract SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_bridgecontract.cpp LIBS xnbshell)
# The reference of the page's calls stays true to the bridge's meta-object.
xnb_add_test(tst_bridgereference SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_bridgereference.cpp LIBS xnbshell TIMEOUT 60)
target_compile_definitions(tst_bridgereference PRIVATE XNB_BRIDGE_REFERENCE="${PROJECT_SOURCE_DIR}/docs/bridge-reference.md")
xnb_add_test(tst_desktopbridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/tst_desktopbridge.cpp
    LIBS xnbshell xnbweb QuaZip::QuaZip Qt5::WebEngine Qt5::WebEngineWidgets TIMEOUT 180)
# The window needs the program's QML resources.
xnb_add_test(tst_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_window.cpp ${CMAKE_SOURCE_DIR}/shell/qml/qml.qrc
    LIBS xnbshell xnbprocess xnbweb QuaZip::QuaZip Qt5::Quick Qt5::WebEngine Qt5::Multimedia TIMEOUT 180)
