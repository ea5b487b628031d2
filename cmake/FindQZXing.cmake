# Finds the QZXing barcode library, which ships no CMake package of its own, and wraps it in the
# imported target QZXing::QZXing: the library, its header folder and the definitions its headers
# are built with (the QML types and the video filter are only declared under them).
#   QZXing_FOUND, QZXing_LIBRARY, QZXing_INCLUDE_DIR
find_path(QZXing_INCLUDE_DIR QZXing.h PATH_SUFFIXES qzxing)
find_library(QZXing_LIBRARY NAMES qzxing)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QZXing REQUIRED_VARS QZXing_LIBRARY QZXing_INCLUDE_DIR)

if(QZXing_FOUND AND NOT TARGET QZXing::QZXing)
    add_library(QZXing::QZXing UNKNOWN IMPORTED)
    set_target_properties(QZXing::QZXing PROPERTIES
        IMPORTED_LOCATION "${QZXing_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${QZXing_INCLUDE_DIR}"
        INTERFACE_COMPILE_DEFINITIONS "QZXING_QML;QZXING_MULTIMEDIA")
    # Its headers name Qt's image, QML and video-filter types.
    set_property(TARGET QZXing::QZXing PROPERTY INTERFACE_LINK_LIBRARIES Qt5::Gui Qt5::Quick Qt5::Multimedia)
endif()
mark_as_advanced(QZXing_INCLUDE_DIR QZXing_LIBRARY)
