# The command-line client's tests run the built tolvexq.
if(TARGET tolvexq AND TARGET tests_cli_tolvexq_test)
  add_dependencies(tests_cli_tolvexq_test tolvexq)
  target_compile_definitions(tests_cli_tolvexq_test PRIVATE TOLVEXQ_PATH="$<TARGET_FILE:tolvexq>")
endif()
