# cmake -DREADME=README.md -DPROGRAM=examples/first_program.cpp -P CheckReadmeProgram.cmake
# Fails unless the first ```cpp block after the "## A first program" heading of
# README is PROGRAM's text, byte for byte, so that the program the README shows
# is the one that is built and run.
file(READ "${README}" readme)
file(READ "${PROGRAM}" program)
string(FIND "${readme}" "\n## A first program\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no '## A first program' section")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
set(open_fence "\n```cpp\n")
string(FIND "${readme}" "${open_fence}" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "no ```cpp block in the first program's section of ${README}")
endif()
string(LENGTH "${open_fence}" fence_len)
math(EXPR begin "${begin} + ${fence_len}")
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "\n```" end)
if(end EQUAL -1)
  message(FATAL_ERROR "the ```cpp block of ${README} is not closed")
endif()
# The block's text ends with the newline before the closing fence.
math(EXPR end "${end} + 1")
string(SUBSTRING "${readme}" 0 ${end} block)
if(NOT block STREQUAL program)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/readme-first-program.cpp" "${block}")
  message(FATAL_ERROR "the README's first program differs from ${PROGRAM}; the README's copy is in "
                      "${CMAKE_CURRENT_BINARY_DIR}/readme-first-program.cpp (diff the two)")
endif()
message(STATUS "the README quotes ${PROGRAM} exactly")
