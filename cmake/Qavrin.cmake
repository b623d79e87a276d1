# Build helpers shared by every folder of the project.

# Compiler cache: several build trees (presets, work trees) compile the same sources.
find_program(QV_CCACHE ccache)
if(QV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${QV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QV_CCACHE})
endif()

# Linker: lld links the many sanitizer test programs several times faster than the default
# linker; a machine without it (scripts/setup installs it) links with the default one.
option(QV_LLD "Link with lld when the compiler can use it" ON)
if(QV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QV_HAVE_LLD)
  if(QV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

option(QV_TESTS_O0 "Compile the test programs' own sources unoptimised in sanitizer builds" ON)

if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QV_SANITIZE})
  if(QV_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # Under ASan a program holds a million or more relocations (tens of MB, mostly the sanitizers'
  # records of their checks), which a position-independent program applies at every start; the
  # tests start test programs, qavrin, zqtool and sq thousands of times.
  if(QV_SANITIZE MATCHES "address")
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
  endif()
endif()

# Aggregate targets: the tsan and fuzz presets build only what their tests need.
add_custom_target(tsan_tests)
add_custom_target(fuzz_targets)

# Every source folder of ours is reached from the repository root: "platform/clock/clock.h".
function(qv_project_target target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qv_library(name [STATIC|INTERFACE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  qv_project_target(${name})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
endfunction()

# qv_tests(name SOURCES ... LIBS ... [LABELS ...] [TSAN] [NO_MAIN] [PROPERTIES prop value ...])
# One GoogleTest executable; every test in it becomes a CTest test.
# TSAN adds the label "tsan" and makes the tsan preset build it.
# PROPERTIES are further CTest properties of every test in it (one value each).
function(qv_tests name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  qv_project_target(${name})
  if(QV_SANITIZE AND QV_TESTS_O0)
    # Optimising the assertion macros is a third of a test file's build time under the
    # sanitizers; the libraries under test keep the preset's level.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  set(labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${A_TIMEOUT} ${A_PROPERTIES})
  if("e2e" IN_LIST labels)
    # Whole-program tests take seconds each: they start first, so that a run without timing
    # data (a clean clone) does not end with one of them on one core while the others idle.
    list(APPEND props COST 100)
  endif()
  if(labels)
    # Test discovery passes one value per property, so several labels become one joined label;
    # ctest -L matches label regexes anywhere in it ("tsan" finds "gfx-gl+tsan").
    list(JOIN labels "+" labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# qv_fuzz_corpus(name SOURCES ... LIBS ...): a program that writes seed corpora with the project's
# writers, run before the fuzz targets that name it as their CORPUS are built. It is called with
# one folder and writes <folder>/<fuzz target>/ for each target it seeds.
function(qv_fuzz_corpus name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_writer ${A_SOURCES})
  qv_project_target(${name}_writer)
  target_link_libraries(${name}_writer PRIVATE ${A_LIBS})
  add_custom_target(${name} COMMAND ${name}_writer ${PROJECT_BINARY_DIR}/fuzz/${name} VERBATIM)
endfunction()

# qv_fuzz_target(name SOURCES ... LIBS ... [SEED_DIR dir... | CORPUS corpus] [SECONDS n])
# Built only with QV_FUZZ (clang, libFuzzer + ASan); CTest runs it over its corpus
# for a few seconds as a regression test (label "fuzz").
function(qv_fuzz_target name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SECONDS;CORPUS" "SOURCES;LIBS;SEED_DIR" ${ARGN})
  if(A_CORPUS)
    set(A_SEED_DIR ${PROJECT_BINARY_DIR}/fuzz/${A_CORPUS}/${name})
  endif()
  add_executable(${name} ${A_SOURCES})
  qv_project_target(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${name})
  if(A_CORPUS)
    add_dependencies(${name} ${A_CORPUS})
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 10)
  endif()
  set(corpus ${PROJECT_BINARY_DIR}/fuzz/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(A_SEED_DIR)
    list(APPEND dirs ${A_SEED_DIR})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048
            -artifact_prefix=${PROJECT_BINARY_DIR}/fuzz/ ${dirs})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# qv_benchmark(name SOURCES ... LIBS ...): Google Benchmark executable in bench/.
function(qv_benchmark name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  qv_project_target(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# Unity builds (CI configures with CMAKE_UNITY_BUILD=ON): each target compiles its sources in
# batches. Files that clash with a neighbour of their batch (names in anonymous namespaces,
# using-directives) are listed in cmake/UnitySkip.cmake and compile on their own, as do the
# targets listed there.
function(qv_unity_targets dir out)
  get_directory_property(found DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qv_unity_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(qv_apply_unity_skips)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  include(${PROJECT_SOURCE_DIR}/cmake/UnitySkip.cmake)
  qv_unity_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(target IN_LIST QV_UNITY_SKIP_TARGETS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
      if(relative IN_LIST QV_UNITY_SKIP)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
