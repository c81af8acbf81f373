nodup_add_test(test_seen SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_seen.cpp
               PROGRAMS nodup-seenlist nodup-seenfind)
