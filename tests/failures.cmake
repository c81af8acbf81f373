nodup_add_test(test_failures SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_failures.cpp FAMILY)
