nodup_add_test(test_textmode SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_textmode.cpp
               LIBRARIES platform_textmode)
