# Tests of xnbprocess. The guard and the application object are also tested with real processes of
# xnb_process_helper, each in a sandbox of its own (temporary, XDG and home folders).

add_executable(xnb_process_helper ${CMAKE_CURRENT_SOURCE_DIR}/app/processhelper.cpp)
target_link_libraries(xnb_process_helper PRIVATE xnbprocess)
xnb_warnings(xnb_process_helper)

set(process_test_dir ${CMAKE_CURRENT_SOURCE_DIR})

xnb_add_test(tst_qsingleinstance
    SOURCES ${process_test_dir}/app/tst_qsingleinstance.cpp ${process_test_dir}/app/helperprocess.h
    LIBS xnbprocess Qt5::Network TIMEOUT 240)
add_dependencies(tst_qsingleinstance xnb_process_helper)

xnb_add_test(tst_shellapplication
    SOURCES ${process_test_dir}/app/tst_shellapplication.cpp ${process_test_dir}/app/helperprocess.h
    LIBS xnbprocess TIMEOUT 120)
add_dependencies(tst_shellapplication xnb_process_helper)

xnb_add_test(tst_cameramanager
    SOURCES ${process_test_dir}/app/tst_cameramanager.cpp
    LIBS xnbprocess QZXing::QZXing Qt5::Multimedia TIMEOUT 60)

xnb_add_test(tst_usersession
    SOURCES ${process_test_dir}/platform/tst_usersession.cpp
    LIBS xnbprocess TIMEOUT 60)

xnb_add_test(tst_urlprotocolregistrar
    SOURCES ${process_test_dir}/platform/tst_urlprotocolregistrar.cpp
    LIBS xnbprocess TIMEOUT 60)

# The program's end with real processes of xnb_end_helper: signals, stopped writers, a cut-off.
add_executable(xnb_end_helper ${CMAKE_CURRENT_SOURCE_DIR}/app/endhelper.cpp)
target_link_libraries(xnb_end_helper PRIVATE xnbprocess)
xnb_warnings(xnb_end_helper)

xnb_add_test(tst_processend
    SOURCES ${process_test_dir}/app/tst_processend.cpp ${process_test_dir}/app/helperprocess.h
    LIBS xnbprocess xnbtestspecialfiles TIMEOUT 240)
add_dependencies(tst_processend xnb_end_helper)
