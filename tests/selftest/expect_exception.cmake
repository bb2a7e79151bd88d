# Runs VexaGroveCheck where it cannot work: it must print its "EXCEPTION"
# line naming the cause, no summary, and exit with 2. CASE no_driver: no
# usable Vulkan driver; CASE validation_log: validation on and its log file
# cannot be written, so its messages would be lost; CASE device_text: a
# VEXA_DEVICE that names no device.
# Usage: cmake -DCHECK=<path to VexaGroveCheck> -DCASE=<case> -P expect_exception.cmake
if(CASE STREQUAL "validation_log")
  set(environment VEXA_VALIDATION=1 VEXA_VALIDATION_LOG=${CMAKE_CURRENT_LIST_DIR}/no-such-folder/validation.log)
  set(cause "Cannot write the validation log VEXA_VALIDATION_LOG=")
elseif(CASE STREQUAL "device_text")
  set(environment VEXA_DEVICE=abc)
  set(cause "VEXA_DEVICE=abc names no Vulkan device")
else()
  set(environment --unset=VK_DRIVER_FILES --unset=VK_ADD_DRIVER_FILES
      VK_ICD_FILENAMES=${CMAKE_CURRENT_LIST_DIR}/no-such-driver.json)
  set(cause "")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${environment} ${CHECK}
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
if(NOT out MATCHES "\nEXCEPTION: ${cause}[^\n]+\n$")
  message(FATAL_ERROR "no EXCEPTION line at the end of the output")
endif()
if(out MATCHES "all checks passed|FAILED")
  message(FATAL_ERROR "a summary was printed after the exception")
endif()
