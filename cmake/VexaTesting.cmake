# Test registration helpers shared by every subsystem's tests.

# vexa_add_test(name SOURCES ... LIBS ...): a GoogleTest program run once.
function(vexa_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# vexa_add_gpu_test(name SOURCES ... LIBS ...): a GoogleTest program that uses
# the GPU. It runs three times: on the native kernel paths, with the emulated
# fallbacks forced, and under the Khronos validation layer (any message fails).
function(vexa_add_gpu_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  add_test(NAME ${name}.fallbacks COMMAND ${name})
  set_tests_properties(${name}.fallbacks PROPERTIES ENVIRONMENT "VEXA_FORCE_FALLBACKS=1")
  add_test(NAME ${name}.validation
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-validated
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}.validation.log $<TARGET_FILE:${name}>)
endfunction()
