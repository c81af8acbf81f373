# The whole benchmark on a 1 MiB file, one run each: it fails only when a
# program's output differs from the awk reference or a run fails, never on
# a timing.
find_package(Python3 COMPONENTS Interpreter)
find_program(NODUP_BENCH_AWK NAMES mawk gawk awk)
if(Python3_Interpreter_FOUND AND NODUP_BENCH_AWK)
  set(bench_programs)
  foreach(name charscan linescan rawscan rawhash seenlist seenfind sortindex
               hashset compact fixedtable fixedtable-guarded sorted)
    if(TARGET nodup-${name})
      list(APPEND bench_programs $<TARGET_FILE:nodup-${name}>)
    endif()
  endforeach()
  if(bench_programs)
    add_test(NAME bench_outputs
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/run.py
                     --bin ${CMAKE_BINARY_DIR}/bin --gen $<TARGET_FILE:listgen>
                     --awk ${NODUP_BENCH_AWK} --programs ${bench_programs}
                     --size 1M --runs 1 --warmup 0 --scaling-size 1M --scaling-runs 1
                     --out ${CMAKE_CURRENT_BINARY_DIR}/bench-results --quiet)
  endif()
endif()
