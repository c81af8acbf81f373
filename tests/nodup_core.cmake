# nodup's kernel, in-process, and the replay of its fuzzer's corpus.
if(TARGET nodup_core)
  nodup_add_test(test_nodup_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_core.cpp PROGRAMS nodup
                 LIBRARIES nodup_core)
  target_compile_definitions(test_nodup_core PRIVATE NODUP_KERNEL_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/kernel-corpus")
endif()
