# Checks what the Windows programs need from the system, from their PE
# import tables as objdump prints them:
#   cmake -DOBJDUMP=<objdump> -DBIN=<folder of the programs>
#         -DRAW=<the raw block tools' files> -P imports.cmake
# Every program imports from system DLLs only (KERNEL32 and the C run-time
# msvcrt, which Windows ships), so it runs with no DLL beside it, and none
# lies in BIN; the raw block tools import the five calls from KERNEL32 and
# nothing else.
cmake_minimum_required(VERSION 3.25)
set(system_dlls KERNEL32.dll msvcrt.dll)
set(raw_calls CreateFileW ExitProcess ReadFile VirtualAllocEx WriteFile)

set(failed FALSE)
macro(complain text)
  message(SEND_ERROR "${text}")
  set(failed TRUE)
endmacro()

file(GLOB dlls ${BIN}/*.dll)
if(dlls)
  complain("DLLs beside the programs: ${dlls}")
endif()

file(GLOB programs ${BIN}/*.exe)
list(LENGTH programs count)
if(count EQUAL 0)
  complain("no programs in ${BIN}")
endif()
foreach(program IN LISTS programs RAW)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    complain("${OBJDUMP} -p ${program} failed")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${table}")
  list(TRANSFORM names REPLACE "DLL Name: " "")
  foreach(dll IN LISTS names)
    if(NOT dll IN_LIST system_dlls)
      complain("${program} needs ${dll}")
    endif()
  endforeach()
  if(program IN_LIST RAW)
    # the hint/name lines of the import table: address, hint, name
    string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_0-9@]+" calls "${table}")
    list(TRANSFORM calls REPLACE ".* " "")
    list(SORT calls)
    if(NOT names STREQUAL "KERNEL32.dll" OR NOT calls STREQUAL raw_calls)
      complain("${program} imports ${calls} from ${names}, not ${raw_calls} from KERNEL32.dll")
    endif()
  endif()
endforeach()
if(NOT failed)
  message(STATUS "${count} programs checked")
endif()
