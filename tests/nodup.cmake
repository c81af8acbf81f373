# The nodup filter, run as a user runs it.
if(TARGET nodup)
  nodup_add_test(test_nodup
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup.cpp ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
  target_compile_definitions(test_nodup PRIVATE NODUP_MAN_PAGE="${CMAKE_BINARY_DIR}/nodup/nodup.1")
endif()
if(TARGET nodup)
  nodup_add_test(test_delimited
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_delimited.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
endif()
if(TARGET nodup_core)
  nodup_add_test(test_delimited_scan SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_delimited_scan.cpp LIBRARIES nodup_core)
endif()
