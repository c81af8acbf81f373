# The comparison keys of nodup's -i, --normalize and --trim, in process.
if(TARGET nodup_compare_key)
  nodup_add_test(test_compare_key SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_compare_key.cpp
                 LIBRARIES nodup_compare_key ${UTF8PROC_LIBRARY})
  # the library itself too, for the key as the definition has it
  target_include_directories(test_compare_key PRIVATE ${UTF8PROC_INCLUDE_DIR})
  target_compile_definitions(test_compare_key PRIVATE NODUP_FOLD_MODEL="${CMAKE_CURRENT_LIST_DIR}/fold_model.py"
                                                      NODUP_FOLD_PIECES="${CMAKE_CURRENT_LIST_DIR}/fold_pieces.txt")
endif()
