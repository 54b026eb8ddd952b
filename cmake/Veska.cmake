# Shared helpers for the VESKA targets.

set(VESKA_VERSION_STRING "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")

if(VESKA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VESKA_FUZZ)
  # Coverage for libFuzzer on every library; the fuzz targets add the driver.
  # With VESKA_SANITIZE as well, one build serves both the fuzzers and the
  # sanitized test suite (the coverage hooks are no-ops outside libFuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the many test programs several times faster than ld.bfd; it is
# taken when it is there (gcc and clang both drive it).
option(VESKA_LLD "Link with lld when it is installed" ON)
if(VESKA_LLD)
  find_program(VESKA_LD_LLD ld.lld)
  if(VESKA_LD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Warnings for our own code (not for third-party headers).
function(veska_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # Sanitizer builds inline differently and gcc 12 then reports false
  # maybe-uninitialized warnings inside libstdc++; the plain build enforces.
  if(VESKA_WERROR AND NOT VESKA_SANITIZE AND NOT VESKA_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE VESKA_VERSION_STRING="${VESKA_VERSION_STRING}"
    VESKA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} VESKA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    VESKA_VERSION_PATCH=${PROJECT_VERSION_PATCH} VESKA_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
endfunction()

# veska_library(name SOURCES ... LIBS ...): a static library with our warnings.
function(veska_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  veska_warnings(${name})
endfunction()

# veska_test(name SOURCES ... LIBS ... [LABELS ...]): a GoogleTest binary whose
# tests are registered one by one with CTest, so ctest shows the real count.
include(GoogleTest)
function(veska_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # No folder is compiled in (support/build_paths.h finds them at run time),
  # so two checkouts build the same objects and one compiler cache serves both.
  veska_warnings(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Tests are listed when ctest runs, not at build time, so a build never
  # depends on running a test binary.
  # (An empty LABELS would swallow the next property name, so it is only
  # passed when there are labels.)
  set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# veska_fuzzer(name SOURCES ... LIBS ...): a libFuzzer target, only with VESKA_FUZZ.
function(veska_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VESKA_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  veska_warnings(${name})
endfunction()
