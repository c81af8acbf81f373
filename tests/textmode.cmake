# The text layer by itself, and under the programs that use it.
nodup_add_test(test_textmode SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_textmode.cpp
               PROGRAMS nodup-seenlist nodup-seenfind nodup-fixedtable nodup-fixedtable-guarded
               LIBRARIES platform_textmode)
