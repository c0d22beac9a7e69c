cmake_minimum_required(VERSION 3.25)
# Writes one CTest test per GoogleTest suite of TEST_EXE into OUT (included
# by CTest), each running its suite alone: --gtest_filter=<Suite>.*
# The suites named in PER_TEST (a comma-separated list) get one test per
# test instead: their tests rely on a process of their own.
# Usage: cmake -DTEST_EXE=<binary> -DOUT=<file> [-DPER_TEST=A,B] -P gtest_suites.cmake
execute_process(COMMAND "${TEST_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE "," ";" per_test "${PER_TEST}")
# Only the comments ("# GetParam() = ...") may hold a semicolon.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  *#.*$" "" line "${line}")
  if(line MATCHES "^([^ .]+)\\.$")
    # A suite line starts in the first column: "Suite." or "Prefix/Suite/0.".
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST per_test)
      string(APPEND body "add_test([=[${suite}]=] \"${TEST_EXE}\" [=[--gtest_filter=${suite}.*]=])\n")
      math(EXPR count "${count} + 1")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND suite IN_LIST per_test)
    set(name "${suite}.${CMAKE_MATCH_1}")
    string(APPEND body "add_test([=[${name}]=] \"${TEST_EXE}\" [=[--gtest_filter=${name}]=])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXE} lists no test suite")
endif()
# Rewritten only on a change, so CTest's cost data and the build stay quiet.
set(tmp "${OUT}.new")
file(WRITE "${tmp}" "${body}")
file(COPY_FILE "${tmp}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
