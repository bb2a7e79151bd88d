# Runs VexaGroveCheck with no usable Vulkan driver: it must print its
# "EXCEPTION" line, no summary, and exit with 2.
# Usage: cmake -DCHECK=<path to VexaGroveCheck> -P expect_no_driver.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=VK_DRIVER_FILES --unset=VK_ADD_DRIVER_FILES
          VK_ICD_FILENAMES=${CMAKE_CURRENT_LIST_DIR}/no-such-driver.json ${CHECK}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message(STATUS "output:\n${out}")
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "exit code ${rc}, expected 2")
endif()
if(NOT out MATCHES "^Vulkan devices:\n")
  message(FATAL_ERROR "the device heading is missing")
endif()
if(NOT out MATCHES "\nEXCEPTION: [^\n]+\n$")
  message(FATAL_ERROR "no EXCEPTION line at the end of the output")
endif()
if(out MATCHES "all checks passed|FAILED")
  message(FATAL_ERROR "a summary was printed after the exception")
endif()
