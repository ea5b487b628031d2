# Tests of xnbcore, one executable per class.
set(_core_tests
    app/tst_constants
    app/tst_singleton
    app/tst_pathsmanager
    app/tst_settingsmanager
    app/tst_deploymentsecrets
    bridge/tst_iresponse
    bridge/tst_task
    bridge/tst_qmlevent
    bridge/tst_exceptions
    web/tst_qfs
    platform/tst_wholefile
)
foreach(_test ${_core_tests})
    get_filename_component(_name ${_test} NAME)
    xnb_add_test(${_name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp LIBS xnbcore TIMEOUT 120)
endforeach()
