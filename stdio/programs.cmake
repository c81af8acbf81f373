add_executable(nodup-charscan ${CMAKE_CURRENT_LIST_DIR}/charscan.cpp)
add_executable(nodup-linescan ${CMAKE_CURRENT_LIST_DIR}/linescan.cpp)
install(TARGETS nodup-charscan nodup-linescan RUNTIME DESTINATION bin)
