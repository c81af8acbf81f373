add_executable(nodup-sortindex ${CMAKE_CURRENT_LIST_DIR}/sortindex.cpp)
target_link_libraries(nodup-sortindex PRIVATE nodup_family)
install(TARGETS nodup-sortindex RUNTIME DESTINATION bin)
