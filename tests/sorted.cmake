nodup_add_test(test_sorted SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sorted.cpp
               PROGRAMS nodup-sorted)
