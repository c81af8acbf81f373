# The fuzzing corpus replayed through every program of this build: in a
# sanitizer build the programs (and the raw tools' hosted forms) are the
# sanitized ones.  fuzz/run is the fuzzer itself.
nodup_add_test(test_fuzz_corpus SOURCES ${PROJECT_SOURCE_DIR}/fuzz/replay.cpp
               PROGRAMS nodup-charscan nodup-linescan nodup-rawscan nodup-rawhash
                        nodup-rawscan-hosted nodup-rawhash-hosted nodup-seenlist nodup-seenfind
                        nodup-sortindex nodup-hashset nodup-compact nodup-fixedtable
                        nodup-fixedtable-guarded nodup-sorted)
target_compile_definitions(test_fuzz_corpus PRIVATE NODUP_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
