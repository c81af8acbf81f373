# The fuzzing corpus replayed through every program of this build: in a
# sanitizer build the programs (and the raw tools' hosted forms) are the
# sanitized ones; the nodup filter too, where it is built.  fuzz/run is the
# fuzzer itself.
set(fuzz_sources ${PROJECT_SOURCE_DIR}/fuzz/replay.cpp)
set(fuzz_programs)
if(TARGET nodup)
  list(APPEND fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp)
  list(APPEND fuzz_programs nodup)
endif()
nodup_add_test(test_fuzz_corpus SOURCES ${fuzz_sources} PROGRAMS ${fuzz_programs} FAMILY)
target_compile_definitions(test_fuzz_corpus PRIVATE NODUP_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
