add_executable(nodup-hashset ${CMAKE_CURRENT_LIST_DIR}/hashset.cpp)
target_link_libraries(nodup-hashset PRIVATE nodup_family)
install(TARGETS nodup-hashset RUNTIME DESTINATION bin)
