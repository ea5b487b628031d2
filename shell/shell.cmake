# xnbshell: the bridge object, the dispatcher and the start-up steps; and the program itself.
set(XNB_BRIDGE_SEMVER "1.0.0" CACHE STRING "Version of the bridge interface the web application sees")
set(XNB_ORGANIZATION_DOMAIN "ostrevin.example" CACHE STRING "The maker's domain")

add_library(xnbshell STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_application.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_hardware.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_pdf.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_permission.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_review.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_storage.cpp)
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
# The window's QML files are compiled ahead of time into its resources.
find_package(Qt5QuickCompiler REQUIRED)
qtquick_compiler_add_resources(xnb_qml_resources ${CMAKE_CURRENT_SOURCE_DIR}/qml/qml.qrc)
add_executable(corvane-xnb WIN32
    ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp
    ${xnb_qml_resources})
target_compile_definitions(corvane-xnb PRIVATE XNB_ORGANIZATION_DOMAIN="${XNB_ORGANIZATION_DOMAIN}")
target_link_libraries(corvane-xnb PRIVATE xnbshell)
# zivcab is found beside the program, also in a copied program folder.
set_target_properties(corvane-xnb PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
xnb_warnings(corvane-xnb)

# The demo web application, packed with the project's own archive tool into the program's archive,
# with the settings that open it.
file(GLOB_RECURSE xnb_demo_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/webapp/*)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bin/data.bin
    COMMAND zivcab-pack ${CMAKE_SOURCE_DIR}/demo/webapp ${CMAKE_BINARY_DIR}/bin/data.bin
    DEPENDS ${xnb_demo_files} zivcab-pack
    COMMENT "Packing the demo web application into bin/data.bin"
    VERBATIM)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bin/zivshell.config
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/demo/zivshell.config ${CMAKE_BINARY_DIR}/bin/zivshell.config
    DEPENDS ${CMAKE_SOURCE_DIR}/demo/zivshell.config
    VERBATIM)
add_custom_target(xnb-demo ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/data.bin ${CMAKE_BINARY_DIR}/bin/zivshell.config)
add_dependencies(corvane-xnb xnb-demo)
