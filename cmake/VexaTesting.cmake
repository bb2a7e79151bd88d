# Test registration helpers shared by every subsystem's tests. Tests include
# the shared helpers of tests/support as "support/<name>.h".

# vexa_add_test(name SOURCES ... LIBS ...): a GoogleTest program run once.
function(vexa_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# vexa_add_gpu_test(name SOURCES ... LIBS ...): a GoogleTest program that uses
# the GPU. It runs three times: on the native kernel paths, with the emulated
# fallbacks forced, and under the Khronos validation layer (any message fails).
function(vexa_add_gpu_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  add_test(NAME ${name}.fallbacks COMMAND ${name})
  set_tests_properties(${name}.fallbacks PROPERTIES ENVIRONMENT "VEXA_FORCE_FALLBACKS=1")
  add_test(NAME ${name}.validation
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-validated
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}.validation.log $<TARGET_FILE:${name}>)
endfunction()

# vexa_scenegen_capture(target folder VIEWS n SIZE WxH [SEED s]): renders a
# synthetic capture with tools/scenegen at build time (target `target`, built
# by default) into `folder`.
function(vexa_scenegen_capture target folder)
  cmake_parse_arguments(C "" "VIEWS;SIZE;SEED" "" ${ARGN})
  set(seed)
  if(C_SEED)
    set(seed --seed ${C_SEED})
  endif()
  add_custom_command(
    OUTPUT ${folder}/sparse/0/points3D.txt
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND scenegen ${folder} --views ${C_VIEWS} --size ${C_SIZE} ${seed}
    DEPENDS scenegen
    COMMENT "Rendering the capture ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${folder}/sparse/0/points3D.txt)
endfunction()
