# zelk_defaults(<target>): warnings and the sanitizer/fuzzer flags for our own code.
function(zelk_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

if(ZELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZELK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZELK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zelk_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with ZELK_FUZZ.
function(zelk_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZELK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  zelk_defaults(${name})
endfunction()

# Windowed tests run through this: each in a network namespace, on an X display
# and with a session bus of its own, so they run in parallel and never meet
# anything else on the machine's loopback.
set(ZELK_ISOLATED_RUN ${PROJECT_SOURCE_DIR}/tests/support/run-isolated.sh)

# zelk_unit_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT n]): a GoogleTest binary
# registered with CTest as one test per binary, labelled "unit" unless told otherwise.
# Tests labelled "window" run through ZELK_ISOLATED_RUN.
function(zelk_unit_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ZELK_TESTS OR ZELK_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELK_VERSION="${PROJECT_VERSION}")
  zelk_defaults(${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if("window" IN_LIST T_LABELS)
    add_test(NAME ${name} COMMAND ${ZELK_ISOLATED_RUN} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if("unit" IN_LIST T_LABELS)
    add_dependencies(zelk_unit_tests ${name})
  endif()
endfunction()

# Builds every binary of the "unit" label and nothing else, so that the
# sanitizer pass of the test script need not build the programs and windowed tests.
if(ZELK_TESTS AND NOT ZELK_FUZZ AND NOT TARGET zelk_unit_tests)
  add_custom_target(zelk_unit_tests)
endif()
