# nodup's -i, --normalize and --trim, run as a user runs them; without
# utf8proc, that they are refused.
if(TARGET nodup)
  nodup_add_test(test_nodup_fold
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_fold.cpp ${CMAKE_CURRENT_LIST_DIR}/nodup_run.cpp
                 PROGRAMS nodup)
  if(WIN32)
    target_sources(test_nodup_fold PRIVATE ${CMAKE_CURRENT_LIST_DIR}/nodup_run_win32.cpp)
  endif()
  if(TARGET nodup_compare_key)
    # the expected outputs of seeded random records, made by Python's
    # unicodedata on the machine that builds (so that a test run under Wine
    # needs no Python)
    find_program(NODUP_PYTHON3 python3)
    target_compile_definitions(test_nodup_fold PRIVATE NODUP_WITH_UNICODE)
    if(NODUP_PYTHON3)
      set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/fold_fixtures)
      add_custom_command(OUTPUT ${fixtures}/list1.out
                         COMMAND ${NODUP_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/fold_model.py fixtures
                                 ${CMAKE_CURRENT_LIST_DIR}/fold_pieces.txt ${fixtures}
                         DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fold_model.py ${CMAKE_CURRENT_LIST_DIR}/fold_pieces.txt
                         COMMENT "the expected outputs of -i, --normalize and --trim, from Python")
      add_custom_target(fold_fixtures DEPENDS ${fixtures}/list1.out)
      add_dependencies(test_nodup_fold fold_fixtures)
      target_compile_definitions(test_nodup_fold PRIVATE NODUP_FOLD_FIXTURES="${fixtures}")
    else()
      message(WARNING "no python3: the test of -i, --normalize and --trim on random records is left out "
                      "(tests/run installs python3)")
    endif()
  endif()
endif()
