# One source, two programs: the guarded one never compares from an empty slot.
add_executable(nodup-fixedtable ${CMAKE_CURRENT_LIST_DIR}/fixedtable.cpp)
add_executable(nodup-fixedtable-guarded ${CMAKE_CURRENT_LIST_DIR}/fixedtable.cpp)
target_compile_definitions(nodup-fixedtable-guarded PRIVATE SKIP_EMPTY_SOURCE)
target_link_libraries(nodup-fixedtable PRIVATE platform_textmode nodup_family)
target_link_libraries(nodup-fixedtable-guarded PRIVATE platform_textmode nodup_family)
install(TARGETS nodup-fixedtable nodup-fixedtable-guarded RUNTIME DESTINATION bin)
