# Runs scenegen with options it must answer without rendering: each case gives
# the arguments, the exit code, and a pattern for standard output and for
# standard error.
# Usage: cmake -DSCENEGEN=<path to scenegen> -P scenegen_options.cmake
cmake_minimum_required(VERSION 3.20)
set(cases
    "--help|0|^usage: scenegen <output folder>|^$"
    "out,--help|0|^usage: scenegen <output folder>|^$"
    "--bogus|2|^$|^scenegen: Unknown option --bogus\nusage: scenegen"
    "|2|^$|^scenegen: No output folder given\n"
    "out,--panorama,1|2|^$|^scenegen: Invalid jitter \\(0 to 0.1 metres\\): 1\n"
    "out,--panorama,x|2|^$|^scenegen: Invalid jitter \\(0 to 0.1 metres\\): x\n")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 args)
  list(GET fields 1 expected_rc)
  list(GET fields 2 expected_out)
  list(GET fields 3 expected_err)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${SCENEGEN} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(SEND_ERROR "scenegen ${args}: exit code ${rc}, expected ${expected_rc}")
  endif()
  if(NOT out MATCHES "${expected_out}")
    message(SEND_ERROR "scenegen ${args}: standard output \"${out}\" does not match \"${expected_out}\"")
  endif()
  if(NOT err MATCHES "${expected_err}")
    message(SEND_ERROR "scenegen ${args}: standard error \"${err}\" does not match \"${expected_err}\"")
  endif()
endforeach()
