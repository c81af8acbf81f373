# The family of programs, one row each, in the order every table shows them.
# The tests, the corpus replay, the fuzzing script and the benchmark take
# their lists from here; each program's own target is made by the piece of
# its folder, and the build stops when a row has none.
#
# A row: the name after "nodup-", then what the benchmark must know to
# compare the program's output with awk's (bench/run.py): the most fields
# per record it writes in full (max_fields), an exact field count it needs
# (exact_fields), the longest record it takes, bytes through the LF
# (max_record), that it writes CR LF (crlf_out), that CR LF input is beyond
# it (lf_only).
#
# In script mode (cmake -P cmake/programs.cmake) it prints the programs'
# names, one a line.
set(NODUP_FAMILY_ROWS
  "charscan           max_fields=63 max_record=32767"
  "linescan           max_fields=63 max_record=32767"
  "rawscan            max_fields=64 max_record=65536 lf_only"
  "rawhash            max_fields=64 max_record=65536 lf_only"
  "seenlist"
  "seenfind"
  "sortindex          max_record=65536"
  "hashset            max_record=65536"
  "compact            max_record=65536 lf_only"
  "fixedtable         exact_fields=45 crlf_out"
  "fixedtable-guarded exact_fields=45 crlf_out"
  "sorted"
)
# The programs with a hosted build besides (the same sources linked with the
# C library, which the sanitizers can watch; tests/raw.cmake), for tests.
set(NODUP_FAMILY_HOSTED rawscan rawhash)

set(NODUP_FAMILY)
set(NODUP_FAMILY_LIMITS)
foreach(row IN LISTS NODUP_FAMILY_ROWS)
  separate_arguments(cells UNIX_COMMAND "${row}")
  list(POP_FRONT cells name)
  list(APPEND NODUP_FAMILY ${name})
  list(JOIN cells " " limits)
  list(APPEND NODUP_FAMILY_LIMITS "nodup-${name}\t${limits}")
endforeach()

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(name IN LISTS NODUP_FAMILY)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo nodup-${name})
  endforeach()
  return()
endif()

# nodup_family_targets(out [HOSTED]): the programs' targets, each with its
# hosted build after it when HOSTED is given.
function(nodup_family_targets out)
  set(targets)
  foreach(name IN LISTS NODUP_FAMILY)
    list(APPEND targets nodup-${name})
    if(ARGV1 STREQUAL "HOSTED" AND name IN_LIST NODUP_FAMILY_HOSTED)
      list(APPEND targets nodup-${name}-hosted)
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every row has its target; programs.txt in the build folder is the list
# with its limits, for bench/run.py.
function(nodup_check_family)
  foreach(name IN LISTS NODUP_FAMILY)
    if(NOT TARGET nodup-${name})
      message(FATAL_ERROR "cmake/programs.cmake names nodup-${name}, which no folder builds")
    endif()
  endforeach()
  list(JOIN NODUP_FAMILY_LIMITS "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/programs.txt "${text}\n")
endfunction()
