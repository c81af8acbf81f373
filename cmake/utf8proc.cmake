# utf8proc, the Unicode tables behind nodup's -i, --normalize and --trim,
# linked statically where its static library is found.  Without it nodup is
# built all the same, and those options are refused with a usage error.
# Defines the library nodup_compare_key (with NODUP_UNICODE for its users)
# when utf8proc is found.
option(NODUP_WITH_UTF8PROC "build nodup's -i, --normalize and --trim, with utf8proc" ON)
if(NODUP_WITH_UTF8PROC)
  find_path(UTF8PROC_INCLUDE_DIR utf8proc.h)
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc)
endif()
if(NOT NODUP_WITH_UTF8PROC)
  message(STATUS "nodup is built without utf8proc (NODUP_WITH_UTF8PROC is OFF): no -i, --normalize or --trim")
elseif(UTF8PROC_INCLUDE_DIR AND UTF8PROC_LIBRARY)
  add_library(nodup_compare_key STATIC ${PROJECT_SOURCE_DIR}/nodup/compare_key.cpp)
  target_include_directories(nodup_compare_key PRIVATE ${UTF8PROC_INCLUDE_DIR})
  target_include_directories(nodup_compare_key PUBLIC ${PROJECT_SOURCE_DIR}/nodup)
  target_link_libraries(nodup_compare_key PRIVATE ${UTF8PROC_LIBRARY})
  target_compile_definitions(nodup_compare_key PUBLIC NODUP_UNICODE)
else()
  message(WARNING "utf8proc not found (Debian: libutf8proc-dev; apt-get install libutf8proc-dev): "
                  "nodup is built without -i, --normalize and --trim. tests/run installs it.")
endif()
