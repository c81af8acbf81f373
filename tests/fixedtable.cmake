nodup_add_test(test_fixedtable SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fixedtable.cpp
               PROGRAMS nodup-fixedtable nodup-fixedtable-guarded)
