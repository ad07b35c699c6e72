# chart_pictures: renders each plot style of a fixed table to PNG files
# (scripts/chart-pictures.sh).
add_executable(chart_pictures ${CMAKE_CURRENT_LIST_DIR}/pictures/chart_pictures_main.cpp)
target_include_directories(chart_pictures PRIVATE ${CMAKE_SOURCE_DIR}/tests ${TOLVEX_SRC})
target_link_libraries(chart_pictures PRIVATE tolvex_chart)
