nodup_add_test(test_stdio SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stdio.cpp
               PROGRAMS nodup-charscan nodup-linescan)
