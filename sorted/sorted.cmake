add_executable(nodup-sorted ${CMAKE_CURRENT_LIST_DIR}/sorted.cpp)
target_link_libraries(nodup-sorted PRIVATE nodup_family)
install(TARGETS nodup-sorted RUNTIME DESTINATION bin)
