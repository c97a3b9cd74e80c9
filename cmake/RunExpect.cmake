# cmake -DPROGRAM=p [-DARGS=a;b] -DEXPECT_RC=zero|nonzero -DEXPECT_REGEX=re -P RunExpect.cmake
# Runs PROGRAM and fails unless its exit status and its output are as expected.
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
