# The platform calls of the raw block tools: on Linux over raw system
# calls, on Windows the system's own.
#
# nodup_freestanding(target) makes a target build and link with no run-time
# library at all.  The options come last on the command line, so global
# sanitizer or coverage flags of the build never reach these objects.
function(nodup_freestanding target)
  target_compile_options(${target} PRIVATE
    # (clang gives main C++ linkage in a freestanding build, so it takes
    # -fno-builtin alone)
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-ffreestanding> -fno-builtin -fno-stack-protector -fno-pie -mavx2 -mbmi -mbmi2
    -ffunction-sections -fdata-sections -flto
    -fno-sanitize=all -fno-profile-arcs -fno-test-coverage
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    # the compiler must not turn a byte loop into a call of memcpy or memset
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-tree-loop-distribute-patterns>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(WIN32)
    # A PE file: the entry point by name, KERNEL32 for the calls, and
    # libgcc only for ___chkstk_ms, which a frame over 4 KiB would call.
    target_link_options(${target} PRIVATE
      -static -nostdlib -fno-sanitize=all -flto -Wl,--gc-sections -Wl,--entry=_start)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE kernel32 gcc)
    endif()
    return()
  endif()
  target_link_options(${target} PRIVATE
    -static -nostdlib -no-pie -fno-sanitize=all -flto -Wl,--gc-sections -Wl,-z,noexecstack
    # clang's link-time optimisation needs a linker that reads its objects
    $<$<CXX_COMPILER_ID:Clang>:-fuse-ld=lld>)
endfunction()

if(WIN32)
  # The system has the calls: only the entry point is ours.
  add_library(nodup_win32 OBJECT ${CMAKE_CURRENT_LIST_DIR}/win32_start.S)
  target_include_directories(nodup_win32 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  nodup_freestanding(nodup_win32)

  add_library(nodup_win32_hosted INTERFACE)
  target_include_directories(nodup_win32_hosted INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  return()
endif()

add_library(nodup_win32 OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/win32_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_start.S)
target_include_directories(nodup_win32 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
nodup_freestanding(nodup_win32)

# The same calls for test builds that link the C library (and the sanitizers).
add_library(nodup_win32_hosted STATIC ${CMAKE_CURRENT_LIST_DIR}/win32_linux.cpp)
target_include_directories(nodup_win32_hosted PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(nodup_win32_hosted PRIVATE NODUP_HOSTED)
