cmake_minimum_required(VERSION 3.22)
# Runs the simulated road with the native program (NATIVE) and the cross-built one (CROSS,
# through EMULATOR) on the same update file (SUF) and requires the same console lines, a
# completed road and exit status 0 from both.
get_filename_component(dir ${SUF} DIRECTORY)
get_filename_component(name ${SUF} NAME)
set(args --cli --simulate --fast ${name})

execute_process(COMMAND ${NATIVE} ${args} WORKING_DIRECTORY ${dir}
  OUTPUT_VARIABLE native_out ERROR_VARIABLE native_err RESULT_VARIABLE native_status)
execute_process(COMMAND ${EMULATOR} ${CROSS} ${args} WORKING_DIRECTORY ${dir}
  OUTPUT_VARIABLE cross_out ERROR_VARIABLE cross_err RESULT_VARIABLE cross_status)
# A Windows program's text output ends its lines with CR LF.
string(REPLACE "\r\n" "\n" cross_out "${cross_out}")

if(NOT native_status EQUAL 0 OR NOT cross_status EQUAL 0)
  message(FATAL_ERROR "exit status: native ${native_status}, cross ${cross_status}\n"
                      "native stderr: ${native_err}\ncross stderr: ${cross_err}")
endif()
if(NOT native_out MATCHES "\nclosed: IDOK\n$")
  message(FATAL_ERROR "the native road did not complete:\n${native_out}")
endif()
if(NOT cross_out STREQUAL native_out)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/native_lines.txt "${native_out}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cross_lines.txt "${cross_out}")
  message(FATAL_ERROR "the console lines differ: see native_lines.txt and cross_lines.txt in "
                      "${CMAKE_CURRENT_BINARY_DIR}")
endif()
string(REGEX MATCHALL "\n" newlines "${native_out}")
list(LENGTH newlines count)
message(STATUS "${count} console lines, the same on both")
