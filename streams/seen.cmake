add_executable(nodup-seenlist ${CMAKE_CURRENT_LIST_DIR}/seenlist.cpp)
target_link_libraries(nodup-seenlist PRIVATE platform_textmode nodup_family)

# Fully static, so the text layer is compiled in with the program's own
# flags. The sanitizer run-times cannot be linked statically: a sanitizer
# build leaves this program out of them.
add_executable(nodup-seenfind ${CMAKE_CURRENT_LIST_DIR}/seenfind.cpp
                              ${PROJECT_SOURCE_DIR}/platform/text_stream.cpp)
target_include_directories(nodup-seenfind PRIVATE ${PROJECT_SOURCE_DIR}/platform)
target_link_libraries(nodup-seenfind PRIVATE nodup_family)
if(NODUP_SANITIZE)
  target_compile_options(nodup-seenfind PRIVATE -fno-sanitize=all)
  target_link_options(nodup-seenfind PRIVATE -fno-sanitize=all)
endif()
target_link_options(nodup-seenfind PRIVATE -static)

install(TARGETS nodup-seenlist nodup-seenfind RUNTIME DESTINATION bin)
