if(WIN32)
  # the system's own text mode serves
  add_library(platform_textmode INTERFACE)
  target_include_directories(platform_textmode INTERFACE ${CMAKE_CURRENT_LIST_DIR})
else()
  add_library(platform_textmode STATIC ${CMAKE_CURRENT_LIST_DIR}/text_stream.cpp)
  target_include_directories(platform_textmode PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
