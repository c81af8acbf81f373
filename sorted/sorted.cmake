add_executable(nodup-sorted ${CMAKE_CURRENT_LIST_DIR}/sorted.cpp)
install(TARGETS nodup-sorted RUNTIME DESTINATION bin)
