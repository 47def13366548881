# Project-wide compile settings and the helpers that register libraries and tests.

# The floating-point order of the kernels is part of the results: no contraction, no fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off)
add_compile_options(-Wpedantic -Wshadow -Wsign-conversion -Wnull-dereference)
if(TOLVEX_WERROR)
  add_compile_options(-Werror)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")

if(TOLVEX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOLVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOLVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOLVEX_SANITIZE must be address, thread or empty")
endif()

find_package(Threads REQUIRED)

# tolvex_add_library(NAME DIR PREFIX DEPS...): a static library of every .cpp in DIR (an
# interface library when DIR holds headers only). Its headers are included as "PREFIX/x.hpp":
# the library's include directory holds only a link PREFIX -> DIR, so a library sees the
# headers of itself and of the libraries it links, and an include of a layer above it fails
# to build.
function(tolvex_add_library name dir prefix)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(include_root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(link_parent ${include_root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${dir} ${include_root}/${prefix} SYMBOLIC)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tolvex_add_test_dir(NAME DIR DEPS...): one GoogleTest executable of every .cpp in DIR.
function(tolvex_add_test_dir name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/cpp)
  target_compile_definitions(${name} PRIVATE
    TOLVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    TOLVEX_TOML_TEST_DIR="${PROJECT_SOURCE_DIR}/../shared/toml-test")
  # A parameterised case is named after its case (testing/case_name.hpp); NO_PRETTY_VALUES keeps
  # CMake from appending the printed parameter to that name in the CTest test name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
endfunction()
