# Project-wide compile settings and the helpers that register libraries and tests.

# The floating-point order of the kernels is part of the results: no contraction, no fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off)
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

# tolvex_add_library(NAME DIR DEPS...): a static library of every .cpp in DIR (an interface
# library when DIR holds headers only), with src/ on the include path.
function(tolvex_add_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(module|allocation_failure)\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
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
  target_compile_definitions(${name} PRIVATE
    TOLVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    TOLVEX_TOML_TEST_DIR="${PROJECT_SOURCE_DIR}/../shared/toml-test")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
