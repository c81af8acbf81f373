# GoogleTest built from the sources Debian ships (package googletest), for a
# cross build that has no GoogleTest of its target.  Its targets GTest::gtest
# and GTest::gtest_main stand in for those of find_package(GTest).
set(NODUP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(GTest_FOUND FALSE)
if(NOT EXISTS ${NODUP_GOOGLETEST_SOURCE}/CMakeLists.txt)
  return()
endif()
# GoogleTest and the tests after it are built without optimisation: the
# programs they run keep the build's own flags, and this build is done on
# every change.
add_compile_options(-O0)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${NODUP_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(GTest_FOUND TRUE)
