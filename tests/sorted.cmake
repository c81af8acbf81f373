nodup_add_test(test_sorted SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sorted.cpp
               PROGRAMS nodup-sorted)
# The key sort by itself, against std::sort.
nodup_add_test(test_sorted_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sorted_keys.cpp)
target_include_directories(test_sorted_keys PRIVATE ${PROJECT_SOURCE_DIR}/sorted)
target_link_libraries(test_sorted_keys PRIVATE nodup_family)
