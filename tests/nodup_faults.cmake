# The nodup filter where its surroundings go wrong: signals, limits, closed
# descriptors, links, terminals (POSIX only).
if(TARGET nodup AND NOT WIN32)
  nodup_add_test(test_nodup_faults
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_faults.cpp ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
endif()
