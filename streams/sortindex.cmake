add_executable(nodup-sortindex ${CMAKE_CURRENT_LIST_DIR}/sortindex.cpp)
install(TARGETS nodup-sortindex RUNTIME DESTINATION bin)
