# Every pass of the benchmark on small files, one run each: it fails only
# when an output differs from the reference or a run fails, never on a
# timing.  nodup is in it when it is built, awk under GNU parallel when that
# is installed.
find_package(Python3 COMPONENTS Interpreter)
find_program(NODUP_BENCH_AWK NAMES mawk gawk awk)
# The charts need matplotlib, which Debian's package gives its own python3:
# that one where the python3 found first lacks it.
if(Python3_Interpreter_FOUND)
  set(bench_python ${Python3_EXECUTABLE})
  execute_process(COMMAND ${bench_python} -c "import matplotlib" RESULT_VARIABLE no_charts
                  OUTPUT_QUIET ERROR_QUIET)
  if(no_charts AND EXISTS /usr/bin/python3)
    set(bench_python /usr/bin/python3)
  endif()
endif()
if(NOT Python3_Interpreter_FOUND OR NOT NODUP_BENCH_AWK)
  message(WARNING "bench_outputs, the check of every program's output against awk, "
                  "is left out: it needs python3 and an awk (mawk or gawk)")
else()
  set(bench_programs)
  foreach(name IN LISTS NODUP_FAMILY)
    list(APPEND bench_programs $<TARGET_FILE:nodup-${name}>)
  endforeach()
  if(TARGET nodup)
    set(bench_nodup --nodup $<TARGET_FILE:nodup>)
  else()
    set(bench_nodup --without-nodup)
  endif()
  if(bench_programs)
    add_test(NAME bench_outputs
             COMMAND ${bench_python} ${PROJECT_SOURCE_DIR}/bench/run.py
                     --bin ${CMAKE_BINARY_DIR}/bin --gen $<TARGET_FILE:listgen>
                     --program-list ${CMAKE_BINARY_DIR}/programs.txt
                     --awk ${NODUP_BENCH_AWK} --programs ${bench_programs} ${bench_nodup}
                     --size 1M --runs 1 --warmup 0 --scaling-size 512K --scaling-runs 1
                     --shapes-size 256K --shapes-runs 1
                     --hostile-size 256K --hostile-runs 1 --huge-fields 4000
                     --collide-fields 1003 --hostile-timeout 20
                     --out ${CMAKE_CURRENT_BINARY_DIR}/bench-results --quiet)
  endif()
endif()
