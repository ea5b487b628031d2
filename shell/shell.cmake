# xnbshell: the bridge object, the dispatcher and the start-up steps; and the program itself.
set(XNB_BRIDGE_SEMVER "1.0.0" CACHE STRING "Version of the bridge interface the web application sees")
set(XNB_ORGANIZATION_DOMAIN "ostrevin.example" CACHE STRING "The maker's domain")

add_library(xnbshell STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.h)
target_include_directories(xnbshell PUBLIC ${CMAKE_SOURCE_DIR}/shell /usr/include/qzxing)
target_compile_definitions(xnbshell PRIVATE
    XNB_BRIDGE_SEMVER="${XNB_BRIDGE_SEMVER}"
    XNB_APP_VERSION="${PROJECT_VERSION}")
target_compile_definitions(xnbshell PUBLIC QZXING_QML QZXING_MULTIMEDIA)

# Plugins join the dispatcher as their folders appear; those not yet written are simply absent.
set(xnb_plugin_libraries)
foreach(plugin application storage filesystem downloader zip archive network audioplayer
        audiorecorder camera pdf hardware permission review)
    list(APPEND xnb_plugin_libraries "$<TARGET_NAME_IF_EXISTS:xnbplugin_${plugin}>")
endforeach()

target_link_libraries(xnbshell PUBLIC
    ${xnb_plugin_libraries}
    xnbweb xnbprocess xnbcore
    qzxing
    Qt5::Widgets Qt5::Qml Qt5::Quick Qt5::Multimedia Qt5::Network
    Qt5::WebEngine Qt5::WebEngineCore Qt5::WebChannel)
xnb_warnings(xnbshell)

# The program. Its settings, its web application's archive and zivcab sit beside it in bin/.
add_executable(corvane-xnb WIN32
    ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/qml/qml.qrc)
target_compile_definitions(corvane-xnb PRIVATE XNB_ORGANIZATION_DOMAIN="${XNB_ORGANIZATION_DOMAIN}")
target_link_libraries(corvane-xnb PRIVATE xnbshell)
# zivcab is found beside the program, also in a copied program folder.
set_target_properties(corvane-xnb PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
xnb_warnings(corvane-xnb)
