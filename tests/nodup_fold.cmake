# nodup's -i, --normalize and --trim, run as a user runs them; without
# utf8proc, that they are refused.
if(TARGET nodup)
  nodup_add_test(test_nodup_fold
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_fold.cpp ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
  target_compile_definitions(test_nodup_fold PRIVATE NODUP_FOLD_MODEL="${CMAKE_CURRENT_LIST_DIR}/fold_model.py")
  if(TARGET nodup_compare_key)
    target_compile_definitions(test_nodup_fold PRIVATE NODUP_WITH_UNICODE)
  endif()
endif()
