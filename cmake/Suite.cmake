# Project-wide compile settings and the helpers every folder uses.

add_compile_options(-Wall -Wextra)
# Four-character codes ('Amnt') are the host interface's own idiom.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-multichar>)
if(SUITE_WERROR)
  add_compile_options(-Werror)
endif()
if(SUITE_SANITIZE AND SUITE_TSAN)
  message(FATAL_ERROR "SUITE_SANITIZE and SUITE_TSAN exclude each other: build them in two trees")
endif()
if(SUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SUITE_TSAN)
  # -O1 keeps the instrumented tests within CI's time; Debug's -O0 runs them several times slower.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# A plug-in module as the host loads it: build/plugins/<name>.so, hidden visibility,
# no undefined symbols left for the host to supply.
function(suite_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${SUITE_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "\$ORIGIN/../lib")
  target_link_options(${name} PRIVATE -Wl,-z,defs)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# A GoogleTest executable, run by ctest as one test (parameterised case names do not
# survive ctest's per-case discovery in this CMake). Qt-based code runs on the offscreen
# platform; tests that touch standard folders make a fresh home of their own.
# TSAN marks a test that also runs in the ThreadSanitizer tree (label `tsan`, target
# `tsan_tests`): code that runs on workers, without the toolkit's windows, whose Qt threads
# the sanitizer cannot see synchronise.
function(suite_add_test name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # `if (c) EXPECT_EQ(...)` is idiomatic in tests; GoogleTest's macros make GCC see a dangling else.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-dangling-else>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 1800)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR};SUITE_BINARY_DIR=${CMAKE_BINARY_DIR};SUITE_PLUGIN_DIR=${SUITE_PLUGIN_DIR};${T_ENV}")
  if(SUITE_TSAN)
    # Under the sanitizer a test may take smaller fixtures of the same kinds.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT SUITE_UNDER_TSAN=1)
  endif()
  if(T_TSAN)
    set_property(TEST ${name} APPEND PROPERTY LABELS tsan)
    set_property(GLOBAL APPEND PROPERTY SUITE_TSAN_TESTS ${name})
  endif()
endfunction()

# The executables of the tests marked TSAN (and through their own dependencies, the modules
# and programs they run): what the ThreadSanitizer tree builds. Called once, at the end.
function(suite_add_tsan_target)
  get_property(tests GLOBAL PROPERTY SUITE_TSAN_TESTS)
  add_custom_target(tsan_tests)
  if(tests)
    add_dependencies(tsan_tests ${tests})
  endif()
endfunction()

# A fuzz target: a source defining LLVMFuzzerTestOneInput. With SUITE_FUZZ (clang) it is
# built for libFuzzer; in every build it is also linked with a replay driver and run over
# its corpus folder as an ordinary test, so a past crash stays fixed.
option(SUITE_FUZZ "Build fuzz targets for libFuzzer (clang only)" OFF)
function(suite_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${F_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(SUITE_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order,
# so an area brings its tests, benchmarks or fuzz targets without editing a shared file.
function(suite_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
