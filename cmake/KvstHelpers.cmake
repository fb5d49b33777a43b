# Helpers shared by the core folders, the tests, the benchmarks and the fuzzers.

# kvst_add_subfolders(<folder>)
# Adds every <folder>/<name>/ that has a CMakeLists.txt, in name order, except
# the names listed in KVST_SKIP.
macro(kvst_add_subfolders folder)
  file(GLOB _kvst_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*")
  list(SORT _kvst_dirs)
  foreach(_kvst_dir IN LISTS _kvst_dirs)
    get_filename_component(_kvst_name "${_kvst_dir}" NAME)
    if(EXISTS "${_kvst_dir}/CMakeLists.txt" AND NOT _kvst_name IN_LIST KVST_SKIP)
      add_subdirectory(${_kvst_dir})
    endif()
  endforeach()
endmacro()

# kvst_core_library(<name> SOURCES ... [DEPS ...])
# A GUI-free static library named after its folder. DEPS is the list of other
# core folders it uses; that list is the architecture.
function(kvst_core_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
endfunction()

# kvst_add_test(<name> SOURCES ... LIBS ... [QT] [TIMEOUT s])
# One CTest entry per executable. QT tests need the Qt layer and are skipped in
# a core-only build (KVST_GUI=OFF, used for the sanitizer run); they run with
# the offscreen platform so that no display is needed, and with data and
# settings folders in the build tree (the window keeps pack records there),
# never in the home folder of whoever runs them.
function(kvst_add_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(A_QT AND NOT KVST_GUI)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT A_QT)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(labels core)
  if(A_QT)
    set(labels qt)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;KVST_TEST_DATA=${PROJECT_SOURCE_DIR}/tests;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-home/data;XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config")
  if(KVST_SANITIZE)
    # Programs the tests start inherit it too.
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${env}")
endfunction()

# kvst_add_fuzz(<name> SOURCE <file> LIBS ... CORPUS <dir>)
# The target defines LLVMFuzzerTestOneInput. It is always built with a plain
# main that replays every file of the corpus folder (a CTest entry), and with
# KVST_FUZZ=ON (clang) also as a libFuzzer binary <name>_fuzzer.
function(kvst_add_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name}_replay ${A_SOURCE} "${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp")
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay "${A_CORPUS}")
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS core)
  if(KVST_FUZZ)
    add_executable(${name}_fuzzer ${A_SOURCE})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzzer PRIVATE ${A_LIBS})
  endif()
endfunction()

# kvst_add_bench(<name> SOURCES ... LIBS ... [QT])
# Google Benchmark executables; `make bench` runs every one of them. QT ones
# get a shared main (cmake/qt_bench_main.cpp) with an offscreen application.
function(kvst_add_bench name)
  cmake_parse_arguments(A "QT" "" "SOURCES;LIBS" ${ARGN})
  if(A_QT AND NOT KVST_GUI)
    return()
  endif()
  if(A_QT)
    add_executable(${name} ${A_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/qt_bench_main.cpp")
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  if(NOT A_QT)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
  set_property(GLOBAL APPEND PROPERTY KVST_BENCHES ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
