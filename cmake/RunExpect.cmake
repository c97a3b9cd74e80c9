# cmake -DPROGRAM=p [-DARGS=a;b] -DEXPECT_RC=zero|nonzero -DEXPECT_REGEX=re [-DNEEDS_SERVER=ON] -P RunExpect.cmake
# Runs PROGRAM and fails unless its exit status and its output are as expected.
# With NEEDS_SERVER, a program that needs the test server follows the server
# tests' rule when the environment names none: under CI=true it fails, elsewhere
# it is not run and "skipped: no test server" is printed (for the test's
# SKIP_REGULAR_EXPRESSION).
if(NEEDS_SERVER AND ("$ENV{TARN_TEST_HOST}" STREQUAL "" OR "$ENV{TARN_TEST_PORT}" STREQUAL ""
                     OR "$ENV{TARN_TEST_USER}" STREQUAL ""))
  string(TOLOWER "$ENV{CI}" ci)
  set(why "no test server: TARN_TEST_HOST, TARN_TEST_PORT and TARN_TEST_USER are not all set "
          "(start one with `bash scripts/test-server.sh start` and `eval \"$(bash scripts/test-server.sh env)\"`)")
  if(ci STREQUAL "true" OR ci STREQUAL "1" OR ci STREQUAL "yes")
    message(FATAL_ERROR ${why})
  endif()
  message(STATUS ${why})
  message(STATUS "skipped: no test server")
  return()
endif()
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(EXPECT_RC STREQUAL "zero" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "expected exit status 0, got ${rc}:\n${all}")
elseif(EXPECT_RC STREQUAL "nonzero" AND (rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$"))
  message(FATAL_ERROR "expected a failing exit status (not a crash), got '${rc}':\n${all}")
endif()
if(NOT all MATCHES "${EXPECT_REGEX}")
  message(FATAL_ERROR "output does not match '${EXPECT_REGEX}':\n${all}")
endif()
message(STATUS "as expected (exit ${rc})")
