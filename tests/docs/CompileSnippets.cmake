# Compiles every ```cpp block of README.md and docs/*.md on its own, so an
# example in the documentation cannot drift from the code. Blocks that are
# fragments on purpose are fenced otherwise (```c++ or plain ```).
#
# cmake -DSOURCE_DIR=<tree> -DBUILD_INCLUDE_DIR=<build>/include -DWORK_DIR=<scratch>
#       -DCOMPILER=<c++> -P CompileSnippets.cmake
# The blocks include <brackwater/...> as a program outside the tree does; the
# build tree's include folder offers those paths.
cmake_minimum_required(VERSION 3.25)

file(GLOB pages ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(include_flags -I${SOURCE_DIR} -I${BUILD_INCLUDE_DIR})

set(count 0)
set(failed)
foreach(page IN LISTS pages)
  file(READ ${page} text)
  # A leading line break lets a fence on the first line match like any other.
  string(PREPEND text "\n")
  file(RELATIVE_PATH name ${SOURCE_DIR} ${page})
  set(offset 0)
  while(TRUE)
    string(SUBSTRING "${text}" ${offset} -1 rest)
    string(FIND "${rest}" "\n```cpp\n" open)
    if(open EQUAL -1)
      break()
    endif()
    math(EXPR body_start "${offset} + ${open} + 8")
    string(SUBSTRING "${text}" ${body_start} -1 rest)
    string(FIND "${rest}" "\n```" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${name}: a ```cpp block is not closed")
    endif()
    string(SUBSTRING "${rest}" 0 ${close} code)
    math(EXPR offset "${body_start} + ${close} + 4")

    # The block's first line in the page, so the compiler names the page's
    # own lines.
    string(SUBSTRING "${text}" 0 ${body_start} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)

    math(EXPR count "${count} + 1")
    string(MAKE_C_IDENTIFIER "${name}_${line}" stem)
    set(source ${WORK_DIR}/${stem}.cpp)
    file(WRITE ${source} "#line ${line} \"${page}\"\n${code}\n")
    execute_process(
      COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror ${include_flags} ${source}
      RESULT_VARIABLE result
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(result EQUAL 0)
      message(STATUS "ok: ${name}:${line}")
    else()
      message("${output}")
      list(APPEND failed "${name}:${line}")
    endif()
  endwhile()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no ```cpp block found under ${SOURCE_DIR}: the extraction is broken")
endif()
if(failed)
  message(FATAL_ERROR "these C++ blocks do not compile: ${failed}")
endif()
