# Builds the Debian package with CPack, checks its control fields and its
# contents, unpacks it into a scratch root and builds the small project beside
# this file against that root, through find_package(Brackwater) and through
# pkg-config with the root as its sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/Consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

bw_check("cpack" ${CPACK_COMMAND} -G DEB --config ${BINARY_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out)
file(GLOB deb ${WORK_DIR}/out/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${deb}")
endif()

# Control fields. Depends names the libraries the tool links (from
# dpkg-shlibdeps), the OpenSSL it loads at run time and the -dev packages a
# consumer's link needs.
bw_check("dpkg" dpkg --print-architecture)
string(STRIP "${BW_OUTPUT}" arch)
foreach(check IN ITEMS "Package=^brackwater$" "Version=^${VERSION}$" "Architecture=^${arch}$"
                       "Maintainer=<.+@.+>" "Section=." "Description=.")
  string(REGEX MATCH "^[^=]+" field "${check}")
  string(REGEX REPLACE "^[^=]+=" "" pattern "${check}")
  bw_check("dpkg-deb -f" dpkg-deb -f ${deb} ${field})
  string(STRIP "${BW_OUTPUT}" value)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field}: '${value}' does not match '${pattern}'")
  endif()
endforeach()
bw_check("dpkg-deb -f" dpkg-deb -f ${deb} Depends)
foreach(dependency IN ITEMS libc6 libstdc\\+\\+6 libpsl5 libidn2-0 zlib1g libssl3 libpsl-dev libidn2-dev zlib1g-dev)
  if(NOT BW_OUTPUT MATCHES "(^|[ ,|])${dependency}([ ,(]|$)")
    message(FATAL_ERROR "Depends lacks ${dependency}: ${BW_OUTPUT}")
  endif()
endforeach()

# Contents: every file lies in one of the package's places, and only the
# tool is a program, so nothing of the tests, the desktop window, the
# examples or the benchmarks slipped in.
bw_check("dpkg-deb -c" dpkg-deb -c ${deb})
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${BW_OUTPUT}")
set(strays "")
foreach(file IN LISTS files)
  string(STRIP "${file}" file)
  if(NOT file MATCHES "^\\./usr/(bin/brackwater-fetch|include/brackwater/.*\\.h|lib/([^/]+/)?(libbrackwater_[a-z]+\\.a|cmake/Brackwater/Brackwater[A-Za-z-]*\\.cmake|pkgconfig/brackwater\\.pc)|share/man/man1/[^/]+\\.1\\.gz)$")
    list(APPEND strays ${file})
  endif()
endforeach()
if(strays)
  message(FATAL_ERROR "files the package should not hold: ${strays}")
endif()
set(wanted bin/brackwater-fetch include/brackwater/Brackwater.h include/brackwater/http/IdHTTP.h
           libbrackwater_platform.a libbrackwater_server.a pkgconfig/brackwater.pc
           cmake/Brackwater/BrackwaterConfig.cmake)
if(EXISTS ${SOURCE_DIR}/docs/man/brackwater-fetch.1)
  list(APPEND wanted share/man/man1/brackwater-fetch.1.gz)
endif()
foreach(want IN LISTS wanted)
  if(NOT BW_OUTPUT MATCHES "/${want}\n")
    message(FATAL_ERROR "the package lacks ${want}:\n${BW_OUTPUT}")
  endif()
endforeach()

# Unpacked: the stripped tool still runs and finds its shared libraries, and a
# consumer builds against the root.
set(root ${WORK_DIR}/root)
bw_check("dpkg-deb -x" dpkg-deb -x ${deb} ${root})
bw_check("brackwater-fetch --version" ${root}/usr/bin/brackwater-fetch --version)
if(NOT BW_OUTPUT MATCHES "${VERSION}")
  message(FATAL_ERROR "brackwater-fetch --version printed: ${BW_OUTPUT}")
endif()
bw_consumer_cmake(${root}/usr ${WORK_DIR}/cmake)
file(GLOB_RECURSE pc ${root}/brackwater.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
bw_consumer_pkgconfig(${pcdir} ${WORK_DIR}/pkgconfig PKG_CONFIG_PATH=${pcdir} PKG_CONFIG_SYSROOT_DIR=${root})
