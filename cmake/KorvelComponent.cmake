# One static library per source folder; the shared library takes them all whole.
# A folder without sources yet becomes an interface target so that links still resolve.
#   korvel_component(<name> <folder> [UNITY] <libraries...>)
# UNITY compiles the folder's sources as one file (with KORVEL_UNITY, the default): their
# headers, most of each file's compile time, are then read once. Names in the files' anonymous
# namespaces must differ from one file to the next for that.
option(KORVEL_UNITY "Compile the components marked UNITY as one file each" ON)
function(korvel_component name dir)
  cmake_parse_arguments(C "UNITY" "" "" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${dir})
    set(_scope PUBLIC)
    if(C_UNITY AND KORVEL_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
    set(_scope INTERFACE)
  endif()
  target_link_libraries(${name} ${_scope} ${C_UNPARSED_ARGUMENTS})
  if(KORVEL_FUZZ AND _srcs)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVEL_COMPONENTS ${name})
endfunction()

# Adds one GoogleTest executable built from the given sources and registers its tests with CTest.
#   korvel_test(<name> SOURCES <files...> LIBS <targets...> [NO_PCH])
# With clang, every test program takes GoogleTest's header, most of each test file's parse,
# from one precompiled header (korvel_test_pch); NO_PCH for a program compiled with options of
# its own, which the precompiled header would not match. GCC gains nothing from it (loading
# its precompiled header costs about what parsing does) and parses as before.
function(korvel_test name)
  cmake_parse_arguments(T "NO_PCH" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT T_NO_PCH)
    korvel_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM korvel_test_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The program that owns the tests' precompiled header: built like a test program (an
# executable, so that its position-independence matches theirs), never run.
function(korvel_test_pch_target)
  if(TARGET korvel_test_pch)
    return()
  endif()
  set(_main ${CMAKE_BINARY_DIR}/korvel_test_pch.cpp)
  if(NOT EXISTS ${_main})
    file(WRITE ${_main} "int main() { return 0; }\n")
  endif()
  add_executable(korvel_test_pch ${_main})
  target_link_libraries(korvel_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(korvel_test_pch PRIVATE <gtest/gtest.h> <string> <vector> <sstream>
                            <fstream> <cmath> <memory> <cstdio> <cstdlib> <cstring>)
endfunction()
