add_executable(nodup-compact ${CMAKE_CURRENT_LIST_DIR}/compact.cpp)
install(TARGETS nodup-compact RUNTIME DESTINATION bin)
