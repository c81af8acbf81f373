# Hosted builds of the raw block tools: the same sources linked with the C
# library, so that the sanitizers of a sanitizer build watch their logic.
# Test-only; the shipped binaries are nodup-rawscan and nodup-rawhash.
foreach(tool IN LISTS NODUP_FAMILY_HOSTED)
  add_executable(nodup-${tool}-hosted ${PROJECT_SOURCE_DIR}/raw/${tool}.cpp)
  target_compile_options(nodup-${tool}-hosted PRIVATE -mavx2 -mbmi -mbmi2)
  target_link_libraries(nodup-${tool}-hosted PRIVATE nodup_raw_block_hosted)
  set_target_properties(nodup-${tool}-hosted PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endforeach()

nodup_add_test(test_raw SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_raw.cpp
               PROGRAMS nodup-rawscan nodup-rawhash nodup-rawscan-hosted nodup-rawhash-hosted)
if(NOT WIN32)
  nodup_add_test(test_raw_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_raw_block.cpp
                 LIBRARIES nodup_raw_block_hosted)
endif()
