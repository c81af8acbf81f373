nodup_add_test(test_sortindex SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sortindex.cpp
               PROGRAMS nodup-sortindex)
nodup_add_test(test_hashset SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hashset.cpp
               PROGRAMS nodup-hashset)
nodup_add_test(test_compact SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_compact.cpp
               PROGRAMS nodup-compact)
nodup_add_test(test_linebuffer_common SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_linebuffer_common.cpp
               PROGRAMS nodup-sortindex nodup-hashset nodup-compact)
