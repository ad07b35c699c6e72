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
