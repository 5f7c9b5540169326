# Project-wide compile settings and the helpers every component uses.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
if(BRISEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)

add_compile_options(-Wall -Wextra)
if(BRISEL_WERROR)
  add_compile_options(-Werror)
endif()
# tl::expected's header trips this on gcc 12 with optimisations on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(BRISEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BRISEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRISEL_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# brisel_add_library(name [DIR folder] [sources...]) — sources default to
# every *.cpp under the component's src/ (or under `folder`, relative to the
# component); the public interface lives in include/. A library with no
# sources is a mistake in the tree, so it stops the configuration.
function(brisel_add_library name)
  cmake_parse_arguments(L "" "DIR" "" ${ARGN})
  set(sources ${L_UNPARSED_ARGUMENTS})
  if(NOT sources)
    if(NOT L_DIR)
      set(L_DIR src)
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${L_DIR}/*.cpp")
    if(NOT sources)
      message(FATAL_ERROR "library ${name}: no sources in ${CMAKE_CURRENT_SOURCE_DIR}/${L_DIR} "
                          "(a library needs at least one ${L_DIR}/*.cpp)")
    endif()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
endfunction()

# brisel_add_tests(name [DIR folder] LIBS ...) — one test program from every
# *.cpp under the component's tests/ (or under `folder`), each GoogleTest
# case its own CTest entry. Every test program links the shared test support
# (test_support/...) besides `LIBS`.
function(brisel_add_tests name)
  cmake_parse_arguments(T "" "DIR" "LIBS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR tests)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                             "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${T_LIBS} brisel_test_support GTest::gtest_main
                                        GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    BRISEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    BRISEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# brisel_add_fuzzer(name [SOURCE file] LIBS ...) — a libFuzzer target from
# `file` (default: name.cpp beside the calling CMakeLists), linking only
# `LIBS`; built only when BRISEL_FUZZ is on.
function(brisel_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS" ${ARGN})
  if(NOT BRISEL_FUZZ)
    return()
  endif()
  if(NOT F_SOURCE)
    set(F_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  endif()
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
endfunction()

# brisel_check_listed(KIND what GLOB pattern LISTED names...) — stops the
# configuration when a file matching `pattern` beside the calling CMakeLists
# has no program of its name among `names`, so a new program is not left
# out silently nor built against libraries nobody named.
function(brisel_check_listed)
  cmake_parse_arguments(C "" "KIND;GLOB" "LISTED" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${C_GLOB}")
  foreach(src ${found})
    get_filename_component(stem ${src} NAME_WE)
    if(NOT stem IN_LIST C_LISTED)
      message(FATAL_ERROR "${src}: no ${C_KIND} entry names it and the libraries it links; "
                          "add one to ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
