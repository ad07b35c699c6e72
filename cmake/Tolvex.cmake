# Helpers: each subsystem folder is one static library made of the .cpp
# files it holds, so that adding a file needs no edit here.
set(TOLVEX_SRC ${CMAKE_SOURCE_DIR}/src)
set(TOLVEX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# tolvex_library(NAME DIR [QT] DEPS ...)
function(tolvex_library name dir)
  cmake_parse_arguments(ARG "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${TOLVEX_SRC})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${TOLVEX_SRC})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tolvex_test(PREFIX DIR [QT] [SANITIZE] DEPS ...): one test executable per
# .cpp file of a tests/ folder, named PREFIX_<file stem>, so that one broken
# test file never stops the others from building. Qt tests run with the
# offscreen platform.
function(tolvex_test prefix dir)
  cmake_parse_arguments(ARG "QT;SANITIZE" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TOLVEX_SRC})
    if(ARG_QT)
      target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolvex_qt_test_main GTest::gtest GTest::gmock Qt6::Test)
    else()
      target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
    endif()
    if(ARG_SANITIZE)
      target_compile_options(${name} PRIVATE ${TOLVEX_SANITIZER_FLAGS})
      target_link_options(${name} PRIVATE ${TOLVEX_SANITIZER_FLAGS})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1"
                 TIMEOUT 300)
  endforeach()
endfunction()
