# The benchmark's list file generator; the runner is bench/run.py.
add_executable(listgen ${CMAKE_CURRENT_LIST_DIR}/listgen.cpp)
# not a program of the project: it lives beside the benchmark, not in bin/
set_target_properties(listgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The CSV and TSV forms of a list file, for the benchmark's csv pass.
add_executable(csvform ${CMAKE_CURRENT_LIST_DIR}/csvform.cpp)
set_target_properties(csvform PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
