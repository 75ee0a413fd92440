# Steps shared by the package tests (run.cmake, package.cmake): each builds the
# small project beside this file against an installed Brackwater and runs it.
# Expects SOURCE_DIR, GENERATOR and CXX from the test's command line.

# bw_check(<what> <command...>): runs the command; its output is in BW_OUTPUT.
function(bw_check what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
  set(BW_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# The consumer prints the stack's version, an international name's ASCII form
# and a text through a zlib round trip: what each of the archives' libraries
# gave it.
function(bw_run_consumer program)
  bw_check("run of ${program}" ${program})
  if(NOT BW_OUTPUT MATCHES "10\\.6\\.2\\.5366\nxn--bcher-kva\\.example\n.*\nbrackwater brackwater brackwater\n")
    message(FATAL_ERROR "${program} printed: ${BW_OUTPUT}")
  endif()
endfunction()

# With find_package(Brackwater), found through CMAKE_PREFIX_PATH=<prefix>.
function(bw_consumer_cmake prefix work)
  bw_check("configure of the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}
           -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
  # A Brackwater installed on the machine would do as well and hide a broken
  # package: the one found must be the one under test.
  file(STRINGS ${work}/CMakeCache.txt found REGEX "^Brackwater_DIR:")
  string(FIND "${found}" "=${prefix}/" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the consumer found another Brackwater: ${found}")
  endif()
  bw_check("build of the consumer" ${CMAKE_COMMAND} --build ${work})
  bw_run_consumer(${work}/consumer)
endfunction()

# With the command line a pkg-config user writes, in the environment given as
# NAME=value items (PKG_CONFIG_PATH, PKG_CONFIG_SYSROOT_DIR).
function(bw_consumer_pkgconfig pcdir work)
  set(env ${CMAKE_COMMAND} -E env ${ARGN})
  bw_check("pkg-config" ${env} pkg-config --variable=pcfiledir brackwater)
  string(STRIP "${BW_OUTPUT}" found)
  if(NOT found STREQUAL pcdir)
    message(FATAL_ERROR "pkg-config found brackwater.pc in ${found}, not ${pcdir}")
  endif()
  file(MAKE_DIRECTORY ${work})
  bw_check("pkg-config build of the consumer" ${env} sh -c
           "${CXX} -std=c++20 ${SOURCE_DIR}/tests/consumer/main.cpp $(pkg-config --cflags --libs brackwater) -o ${work}/consumer")
  bw_run_consumer(${work}/consumer)
endfunction()
