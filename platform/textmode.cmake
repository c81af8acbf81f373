add_library(platform_textmode STATIC ${CMAKE_CURRENT_LIST_DIR}/text_stream.cpp)
target_include_directories(platform_textmode PUBLIC ${CMAKE_CURRENT_LIST_DIR})
