# The query runner, binary result file, subscription and server-job tests once more under
# AddressSanitizer, LeakSanitizer and UBSan: CQHelper, the runner, the
# renderer and the settings store compiled with the sanitizers over the
# sanitized kdb+ layer, so that a result freed on the wrong thread, twice or
# never shows up. Qt itself is not instrumented; leaks inside Qt's own
# start-up are suppressed in lsan.supp (never leaks of our code).
if(TOLVEX_SANITIZE AND TARGET tolvex_kcore_san AND TARGET tolvex_testsupport_san)
  file(GLOB kdb_san_srcs CONFIGURE_DEPENDS
    ${TOLVEX_SRC}/kdb/*.cpp ${TOLVEX_SRC}/kdb/*.h
    ${TOLVEX_SRC}/base/*.cpp ${TOLVEX_SRC}/base/*.h
    ${TOLVEX_SRC}/ui/prompt.cpp ${TOLVEX_SRC}/ui/prompt.h
    ${TOLVEX_SRC}/ui/window_lifetime.cpp ${TOLVEX_SRC}/ui/window_lifetime.h)
  set(name tests_kdb_san_query_runner)
  add_executable(${name}
    ${CMAKE_CURRENT_LIST_DIR}/query_runner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/binary_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subscription_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_job_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/qt_test_main.cpp
    ${kdb_san_srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TOLVEX_SRC})
  target_compile_options(${name} PRIVATE ${TOLVEX_SANITIZER_FLAGS})
  target_link_options(${name} PRIVATE ${TOLVEX_SANITIZER_FLAGS})
  target_link_libraries(${name} PRIVATE tolvex_testsupport_san tolvex_kcore_san
    Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1"
      TIMEOUT 300)
endif()
