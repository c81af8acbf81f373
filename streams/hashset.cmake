add_executable(nodup-hashset ${CMAKE_CURRENT_LIST_DIR}/hashset.cpp)
install(TARGETS nodup-hashset RUNTIME DESTINATION bin)
