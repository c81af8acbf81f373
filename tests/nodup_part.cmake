# nodup --part: each part a run of its own.
if(TARGET nodup)
  nodup_add_test(test_nodup_part
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_part.cpp ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
endif()
