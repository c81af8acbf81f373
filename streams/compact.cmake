add_executable(nodup-compact ${CMAKE_CURRENT_LIST_DIR}/compact.cpp)
target_link_libraries(nodup-compact PRIVATE nodup_family)
install(TARGETS nodup-compact RUNTIME DESTINATION bin)
