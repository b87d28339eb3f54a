# One static library per source folder; the shared library takes them all whole.
# A folder without sources yet becomes an interface target so that links still resolve.
function(korvel_component name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${dir})
    set(_scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
    set(_scope INTERFACE)
  endif()
  target_link_libraries(${name} ${_scope} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KORVEL_COMPONENTS ${name})
endfunction()

# Adds one GoogleTest executable built from the given sources and registers its tests with CTest.
function(korvel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
