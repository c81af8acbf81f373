# The Debian package: `cpack -G DEB` in a build folder (after the build)
# makes nodup_VERSION_amd64.deb of nodup, its manual page and the twelve
# programs of the family, installed under /usr.  Its dependencies are worked
# out by dpkg-shlibdeps from the programs themselves (nodup, linked
# statically, needs none; the family needs the C and C++ run-times).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "nodup maintainers <maintainers@users.noreply.c-seed-ddcf1848.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "blank every field that repeats an earlier field of the same line")
set(CPACK_PACKAGE_DESCRIPTION
    "nodup is a filter for lists of records (lines) made of fields: every field\n"
    "that repeats, byte for byte, an earlier field of the same line is written\n"
    "empty, its separator kept. It uses every core, and a part of a file per\n"
    "process or per machine. Twelve small programs, nodup-charscan to\n"
    "nodup-sorted, each do the same job on list.txt with another strategy.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
