# The tests of a Windows build, run under CMAKE_CROSSCOMPILING_EMULATOR
# (Wine) on Linux.  The behavioural tests are the ones every build runs,
# less those of Linux's own ways: the tests of the Linux text-stream layer
# and of the block calls over Linux system calls, the raw tools' reads and
# writes bent by ptrace, the fuzzing corpus replay, and nodup-sorted's, which
# trace and limit the program with ptrace and resource limits.  In the table
# of failures the settings Windows cannot make (/dev/full, a symbolic link, a
# small file system) are reported not made, and the directory rows are left
# to test_windows, which has them as Windows has them; the windows test
# preset leaves out the line tools' table built on /dev/full, and charscan's
# and linescan's runs without standard input or output, where freopen of
# that stream fails (under Wine's C run-time: they stop as without list.txt).
set(dir ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(piece compare_key failures fixedtable linebuffer nodup_fold raw rule seen stdio)
  include(${dir}/${piece}.cmake)
endforeach()

nodup_family_targets(family)
nodup_add_test(test_windows SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_windows.cpp PROGRAMS ${family})

# The nodup filter, through the Windows side of its runner.
if(TARGET nodup)
  nodup_add_test(test_nodup_windows
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nodup_windows.cpp ${dir}/nodup_run.cpp
                         ${dir}/nodup_run_win32.cpp
                 PROGRAMS nodup)
endif()

# Run natively, on the built files: no emulator.
add_test(NAME windows_imports
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DBIN=${CMAKE_BINARY_DIR}/bin
                 "-DRAW=$<TARGET_FILE:nodup-rawscan>;$<TARGET_FILE:nodup-rawhash>"
                 -P ${CMAKE_CURRENT_LIST_DIR}/imports.cmake)

# The same list files through a Linux build of the programs, where there is
# one (by default the release preset's).
set(NODUP_LINUX_BIN ${PROJECT_SOURCE_DIR}/build/release/bin CACHE PATH
    "programs of a Linux build, to compare the Windows programs' outputs with")
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NODUP_WINE)
  add_test(NAME windows_same_output_as_linux
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/same_output.py
                   ${NODUP_LINUX_BIN} ${CMAKE_BINARY_DIR}/bin ${NODUP_WINE})
  set_tests_properties(windows_same_output_as_linux PROPERTIES SKIP_RETURN_CODE 77)
endif()
