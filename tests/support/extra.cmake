# Test authentication plug-ins: shared libraries named "auth*" with the
# plug-in exports. Tests copy them into a temporary home folder.
set(TOLVEX_AUTH_PLUGIN_DIR ${CMAKE_BINARY_DIR}/tests/auth_plugins)
set(auth_plugin_targets)
foreach(kind good error noproc)
  add_library(auth_test_${kind} SHARED ${CMAKE_CURRENT_LIST_DIR}/auth_plugin_${kind}.cpp)
  set_target_properties(auth_test_${kind} PROPERTIES
    PREFIX ""
    AUTOMOC OFF
    OUTPUT_NAME auth_test_${kind}
    LIBRARY_OUTPUT_DIRECTORY ${TOLVEX_AUTH_PLUGIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${TOLVEX_AUTH_PLUGIN_DIR})
  list(APPEND auth_plugin_targets auth_test_${kind})
endforeach()
foreach(t tests_kdb_cq_helper_test tests_app_dlg_settings_test)
  if(TARGET ${t})
    add_dependencies(${t} ${auth_plugin_targets})
    target_compile_definitions(${t} PRIVATE TOLVEX_AUTH_PLUGIN_DIR="${TOLVEX_AUTH_PLUGIN_DIR}")
  endif()
endforeach()

# A fake q server as a program of its own, for the end-to-end test of the
# real executable and for scripts/screenshot.sh.
add_executable(fakeq ${CMAKE_CURRENT_LIST_DIR}/fakeq_main.cpp)
target_link_libraries(fakeq PRIVATE tolvex_testsupport)
target_include_directories(fakeq PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(t tests_app_e2e_test tests_app_e2e_automation_test)
  if(TARGET ${t})
    add_dependencies(${t} tolvex fakeq)
    target_compile_definitions(${t} PRIVATE
      TOLVEX_EXE="$<TARGET_FILE:tolvex>" FAKEQ_EXE="$<TARGET_FILE:fakeq>")
  endif()
endforeach()
