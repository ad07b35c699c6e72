# chart_pictures: renders each plot style of a fixed table to PNG files
# (scripts/chart-pictures.sh).
add_executable(chart_pictures ${CMAKE_CURRENT_LIST_DIR}/pictures/chart_pictures_main.cpp)
target_include_directories(chart_pictures PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TOLVEX_SRC})
target_link_libraries(chart_pictures PRIVATE tolvex_chart)

# The end-to-end test of "Plot result..." runs the real program against the
# fake q server program.
if(TARGET tests_chart_graph_e2e_test)
  add_dependencies(tests_chart_graph_e2e_test tolvex fakeq)
  target_compile_definitions(tests_chart_graph_e2e_test PRIVATE
    TOLVEX_EXE="$<TARGET_FILE:tolvex>" FAKEQ_EXE="$<TARGET_FILE:fakeq>")
endif()

# The Graph dialog's tests again under ASan and UBSan, with the chart's own
# code and the window-lifetime helper built with the sanitizers: a window
# deleted inside one of its own nested loops shows here as a use after free.
if(TOLVEX_SANITIZE)
  file(GLOB chart_san_srcs CONFIGURE_DEPENDS ${TOLVEX_SRC}/results/chart/*.cpp)
  add_executable(tests_chart_san_dlg_graph_test ${CMAKE_CURRENT_LIST_DIR}/dlg_graph_test.cpp ${chart_san_srcs}
                 ${TOLVEX_SRC}/ui/window_lifetime.cpp)
  target_include_directories(tests_chart_san_dlg_graph_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TOLVEX_SRC})
  target_compile_options(tests_chart_san_dlg_graph_test PRIVATE ${TOLVEX_SANITIZER_FLAGS})
  target_link_options(tests_chart_san_dlg_graph_test PRIVATE ${TOLVEX_SANITIZER_FLAGS})
  target_link_libraries(tests_chart_san_dlg_graph_test PRIVATE tolvex_results tolvex_testsupport
                        tolvex_qt_test_main GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(tests_chart_san_dlg_graph_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1"
               TIMEOUT 300)
endif()
