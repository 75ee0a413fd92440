# The Debian package, built from a configured and built tree with
#   cpack -G DEB            (in the build folder; or: cmake --build build --target package)
# One package, brackwater, holds what a developer installs to build on the
# stack and the command-line tool: the static libraries, the headers, the
# CMake and pkg-config files (install component Development), brackwater-fetch
# and its manual page (component Tools). Only those two components are
# packed: the desktop test window, tests, examples and benchmarks have no
# place in it.

set(CPACK_PACKAGE_NAME brackwater)
set(CPACK_PACKAGE_VENDOR "Brackwater")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP client stack for C++ (static libraries, headers) and brackwater-fetch")
set(CPACK_PACKAGE_DESCRIPTION
    "Brackwater is an HTTP client stack written in C++20: sockets, TLS over the
system's OpenSSL (loaded at run time), HTTP/1.1 with cookies, proxies and
authentication, MIME coders and a small server side.

This package holds the static libraries, their headers under
/usr/include/brackwater, the CMake package (find_package(Brackwater)) and the
pkg-config file (brackwater.pc), and brackwater-fetch, a command-line HTTP
client built on the stack.")
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};Brackwater;Development;/"
    "${PROJECT_BINARY_DIR};Brackwater;Tools;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs stripped; archives stripped of their debugging sections
# (bw_install_package).
set(CPACK_STRIP_FILES ON)

set(BW_PACKAGE_MAINTAINER "Brackwater maintainers <maintainers@brackwater.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# brackwater_<version>_<architecture>.deb; the architecture is CPack's default,
# the output of `dpkg --print-architecture`.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Depends, in three parts:
# - the shared libraries brackwater-fetch links (libc, libstdc++, libpsl,
#   libidn2, zlib), found in the program by dpkg-shlibdeps, with the versions
#   it was built against;
# - libssl3, which the TLS layer loads with dlopen, so no tool can see it: the
#   program and every program linked from the archives need it for https;
# - the -dev packages of the libraries the archives call. A static archive
#   carries no record of what it links, so every consumer links libpsl,
#   libidn2 and zlib itself, through the CMake package or brackwater.pc
#   (whose Requires names their .pc files): without them nothing built on the
#   package links, which is the package's main use. They are Depends, not
#   Recommends, for that reason.
# dpkg-shlibdeps comes with dpkg-dev and needs `file` (scripts/setup.sh).
find_program(BW_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BW_FILE file)
if(BW_DPKG_SHLIBDEPS AND BW_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file not found: the Debian package's Depends will lack "
                 "the tool's shared libraries (install dpkg-dev and file)")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 | libssl3t64, libpsl-dev, libidn2-dev, zlib1g-dev")
# The lists the stack reads when present: the public-suffix list (newer than
# the one built into libpsl) and the system's MIME type table.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "publicsuffix, media-types")
# Negotiate and NTLM sign-on load the system's GSSAPI library at run time.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libgssapi-krb5-2")

include(CPack)
