# The benchmark's list file generator; the runner is bench/run.py.
add_executable(listgen ${CMAKE_CURRENT_LIST_DIR}/listgen.cpp)
