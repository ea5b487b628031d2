# xnbshell: the bridge object, the dispatcher and the start-up steps; and the program itself.
set(XNB_BRIDGE_SEMVER "1.0.0" CACHE STRING "Version of the bridge interface the web application sees")
set(XNB_ORGANIZATION_DOMAIN "ostrevin.example" CACHE STRING "The maker's domain")

add_library(xnbshell STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startup.h
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startpage.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app/startpage.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/desktopbridge.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface.h
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_application.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_archive.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_audioplayer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_audiorecorder.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_camera.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_filedownloader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_filesystem.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_hardware.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_network.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_pdf.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_permission.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_review.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_storage.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge/jsinterface_zip.cpp)
target_compile_definitions(xnbshell PRIVATE
    XNB_BRIDGE_SEMVER="${XNB_BRIDGE_SEMVER}"
    XNB_APP_VERSION="${PROJECT_VERSION}")

# The plugins the dispatcher creates, one per line: each is plugins/<name>/ (see XnbPlugins.cmake).
target_link_libraries(xnbshell PRIVATE
    xnb::plugin_application
    xnb::plugin_archive
    xnb::plugin_hardware
    xnb::plugin_network
    xnb::plugin_zip
    xnb::plugin_filesystem
    xnb::plugin_camera
    xnb::plugin_storage
    xnb::plugin_audioplayer
    xnb::plugin_audiorecorder
    xnb::plugin_filedownloader
    xnb::plugin_pdf
    xnb::plugin_permission
    xnb::plugin_review)

# The bridge's and dispatcher's headers show only the core's types; start-up alone registers the
# barcode scanner's QML types. The bridge is a QML element, so its header shows Qt Qml.
target_link_libraries(xnbshell
    PUBLIC
    xnbcore
    Qt5::Qml
    PRIVATE
    xnbweb
    xnbprocess
    xnbzipnames
    zivcab
    QuaZip::QuaZip
    QZXing::QZXing
    Qt5::Widgets
    Qt5::Quick
    Qt5::Multimedia
    Qt5::Network
    Qt5::WebEngine
    Qt5::WebEngineCore
    Qt5::WebEngineWidgets
    Qt5::WebChannel)
xnb_warnings(xnbshell)

# The program. Its settings, its web application's archive and zivcab sit beside it in bin/.
# The window's QML files are compiled ahead of time into its resources.
find_package(Qt5QuickCompiler REQUIRED)
qtquick_compiler_add_resources(xnb_qml_resources ${CMAKE_CURRENT_SOURCE_DIR}/qml/qml.qrc)
add_executable(corvane-xnb WIN32
    ${CMAKE_CURRENT_SOURCE_DIR}/app/main.cpp
    ${xnb_qml_resources})
target_compile_definitions(corvane-xnb PRIVATE XNB_ORGANIZATION_DOMAIN="${XNB_ORGANIZATION_DOMAIN}")
target_link_libraries(corvane-xnb PRIVATE xnbshell xnbprocess xnbweb Qt5::Quick Qt5::WebEngine)
# zivcab is found beside the program, also in a copied program folder.
set_target_properties(corvane-xnb PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
xnb_warnings(corvane-xnb)

# The demo web application, packed with the project's own archive tool into build/demo/, and put
# with the settings that open it beside the program - only where the user has not put an archive
# or settings of their own (cmake/XnbDeployDemo.cmake): every build runs the check, which hashes
# two small files.
set(XNB_DEMO_DIR ${CMAKE_BINARY_DIR}/demo CACHE INTERNAL "The demo's archive and settings as built")
file(MAKE_DIRECTORY ${XNB_DEMO_DIR})
xnb_zivcab_pack(OUTPUT ${XNB_DEMO_DIR}/data.bin FOLDER ${CMAKE_SOURCE_DIR}/demo/webapp)
add_custom_command(
    OUTPUT ${XNB_DEMO_DIR}/zivshell.config
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/demo/zivshell.config ${XNB_DEMO_DIR}/zivshell.config
    DEPENDS ${CMAKE_SOURCE_DIR}/demo/zivshell.config
    VERBATIM)
add_custom_target(xnb-demo ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${XNB_DEMO_DIR}/data.bin -DTARGET=${CMAKE_BINARY_DIR}/bin/data.bin
            -P ${PROJECT_SOURCE_DIR}/cmake/XnbDeployDemo.cmake
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${XNB_DEMO_DIR}/zivshell.config -DTARGET=${CMAKE_BINARY_DIR}/bin/zivshell.config
            -P ${PROJECT_SOURCE_DIR}/cmake/XnbDeployDemo.cmake
    DEPENDS ${XNB_DEMO_DIR}/data.bin ${XNB_DEMO_DIR}/zivshell.config
    VERBATIM)
add_dependencies(corvane-xnb xnb-demo)
