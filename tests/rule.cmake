# The rule's table on every program, and on the filter where it is built.
set(rule_filter)
if(TARGET nodup)
  set(rule_filter nodup)
endif()
nodup_add_test(test_rule SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rule.cpp PROGRAMS ${rule_filter} FAMILY)
