nodup_add_test(test_rule SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rule.cpp FAMILY)
