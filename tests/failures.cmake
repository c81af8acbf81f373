nodup_add_test(test_failures SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_failures.cpp
               PROGRAMS nodup-charscan nodup-linescan nodup-rawscan nodup-rawhash
                        nodup-rawscan-hosted nodup-rawhash-hosted nodup-seenlist nodup-seenfind
                        nodup-sortindex nodup-hashset nodup-compact nodup-fixedtable
                        nodup-fixedtable-guarded nodup-sorted)
