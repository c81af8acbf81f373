# The raw block tools: no run-time library, only the block file, the byte
# primitives and the platform calls below them.
add_library(nodup_raw_block OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/builtins.cpp)
target_include_directories(nodup_raw_block PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nodup_raw_block PUBLIC nodup_win32)
nodup_freestanding(nodup_raw_block)

foreach(tool rawscan rawhash)
  add_executable(nodup-${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  target_link_libraries(nodup-${tool} PRIVATE nodup_raw_block nodup_win32)
  nodup_freestanding(nodup-${tool})
endforeach()
install(TARGETS nodup-rawscan nodup-rawhash RUNTIME DESTINATION bin)

# The same block code for test builds that link the C library, where the
# sanitizers can watch it.
add_library(nodup_raw_block_hosted STATIC ${CMAKE_CURRENT_LIST_DIR}/block.cpp)
target_include_directories(nodup_raw_block_hosted PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(nodup_raw_block_hosted PRIVATE -mavx2 -mbmi -mbmi2)
target_link_libraries(nodup_raw_block_hosted PUBLIC nodup_win32_hosted)
