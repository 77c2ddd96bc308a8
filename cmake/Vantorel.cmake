# Warnings for our own targets; third-party headers come in as SYSTEM includes.
function(vantorel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

include(GoogleTest)

# vantorel_add_tests(NAME <target> LABEL <label> SOURCES ... LIBS ...)
# A test executable over the given test files, linked to LIBS and the test support.
function(vantorel_add_tests)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vantorel_test_main GTest::gtest GTest::gmock)
  vantorel_warnings(${T_NAME})
  add_dependencies(${T_NAME} vantorel_resources)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()
