# Runs a command that must fail, and fail for one reason:
#   cmake -DEXPECT=<regex> -P ExpectRejection.cmake -- <command> [args...]
# Passes only when the command exits non-zero and its output matches EXPECT.
# The output is matched with its white space folded to single spaces, since
# compilers and CMake wrap long diagnostics.
set(_command "")
set(_seen_separator FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE 1 ${_last})
  if(_seen_separator)
    list(APPEND _command "${CMAKE_ARGV${_i}}")
  elseif("${CMAKE_ARGV${_i}}" STREQUAL "--")
    set(_seen_separator TRUE)
  endif()
endforeach()
if(NOT _command OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "usage: cmake -DEXPECT=<regex> -P ExpectRejection.cmake -- <command> [args...]")
endif()

execute_process(COMMAND ${_command} RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
string(REGEX REPLACE "[ \t\r\n]+" " " _folded "${_out}")
if(_status EQUAL 0)
  message(FATAL_ERROR "expected a rejection, but the command succeeded:\n${_out}")
elseif(NOT _folded MATCHES "${EXPECT}")
  message(FATAL_ERROR "rejected (${_status}), but not for the expected reason /${EXPECT}/:\n${_out}")
endif()
message("rejected as expected")
