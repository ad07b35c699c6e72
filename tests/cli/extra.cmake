# The command-line client's tests run the built tolvexq.
if(TARGET tolvexq AND TARGET tests_cli_tolvexq_test)
  add_dependencies(tests_cli_tolvexq_test tolvexq)
  target_compile_definitions(tests_cli_tolvexq_test PRIVATE TOLVEXQ_PATH="$<TARGET_FILE:tolvexq>")
endif()
if(TARGET tolvexq AND TARGET tests_cli_tolvexq_servers_test)
  add_dependencies(tests_cli_tolvexq_servers_test tolvexq)
  target_compile_definitions(tests_cli_tolvexq_servers_test PRIVATE TOLVEXQ_PATH="$<TARGET_FILE:tolvexq>")
  # The folder parser is tested directly as well.
  target_sources(tests_cli_tolvexq_servers_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/multi_server.cpp)
endif()
