# The raw block tools with their reads and writes bent by tracing: the
# shipped binaries, and the hosted builds (raw.cmake) for a sanitizer build.
nodup_add_test(test_raw_reads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_raw_reads.cpp
               PROGRAMS nodup-rawscan nodup-rawhash nodup-rawscan-hosted nodup-rawhash-hosted)
