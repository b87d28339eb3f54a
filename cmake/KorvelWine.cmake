# Tests that run Windows x64 programs under wine share one prefix in the build folder and one
# wine server, started by a setup test and stopped by a cleanup test (fixture korvel_wine).
#
#   korvel_wine_fixture()   defines the fixture once; KORVEL_WINE_FOUND tells whether wine64 is
#                           there (else the Windows programs are built but not run)
#   korvel_add_wine_test(NAME <test> LOG <file> [EXPECT <regex>] [WORKING_DIRECTORY <dir>]
#                        [TRACE <wine debug channels> REJECT <regex>]
#                        COMMAND <program.exe> [args...])
#                           one test running the program under wine, its output in LOG (and
#                           required to match EXPECT); with TRACE, wine's trace of those
#                           channels goes to LOG.err and must not match REJECT

function(korvel_wine_fixture)
  find_program(KORVEL_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KORVEL_WINE64 wine64)
  find_program(KORVEL_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(KORVEL_WINESERVER wineserver)
  if(NOT KORVEL_WINE64 OR NOT KORVEL_WINESERVER)
    set(KORVEL_WINE_FOUND FALSE PARENT_SCOPE)
    return()
  endif()
  set(KORVEL_WINE_FOUND TRUE PARENT_SCOPE)
  get_property(_done GLOBAL PROPERTY KORVEL_WINE_FIXTURE)
  if(_done)
    return()
  endif()
  set_property(GLOBAL PROPERTY KORVEL_WINE_FIXTURE TRUE)
  set(_logs ${CMAKE_BINARY_DIR}/wine-logs)
  file(MAKE_DIRECTORY ${_logs})
  set(_run ${CMAKE_COMMAND} -DWINE=${KORVEL_WINE64} -DWINESERVER=${KORVEL_WINESERVER}
           -DPREFIX=${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME korvel_wine_start
           COMMAND ${_run} -DMODE=setup -DLOG=${_logs}/start.log -P ${KORVEL_WINE_SCRIPT})
  add_test(NAME korvel_wine_stop
           COMMAND ${_run} -DMODE=cleanup -DLOG=${_logs}/stop.log -P ${KORVEL_WINE_SCRIPT})
  set_tests_properties(korvel_wine_start PROPERTIES FIXTURES_SETUP korvel_wine TIMEOUT 300)
  set_tests_properties(korvel_wine_stop PROPERTIES FIXTURES_CLEANUP korvel_wine)
endfunction()

function(korvel_add_wine_test)
  cmake_parse_arguments(W "" "NAME;LOG;WORKING_DIRECTORY;EXPECT;TRACE;REJECT" "COMMAND" ${ARGN})
  set(_expect)
  if(W_EXPECT)
    set(_expect "-DEXPECT=${W_EXPECT}")
  endif()
  if(W_TRACE)
    list(APPEND _expect "-DTRACE=${W_TRACE}" "-DREJECT=${W_REJECT}")
  endif()
  if(NOT W_WORKING_DIRECTORY)
    set(W_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  string(JOIN ";" _command ${W_COMMAND})
  add_test(NAME ${W_NAME}
           COMMAND ${CMAKE_COMMAND} -DWINE=${KORVEL_WINE64} -DWINESERVER=${KORVEL_WINESERVER}
                   -DPREFIX=${CMAKE_BINARY_DIR}/wineprefix -DMODE=run "-DCOMMAND=${_command}"
                   ${_expect} -DLOG=${W_LOG} -P ${KORVEL_WINE_SCRIPT}
           WORKING_DIRECTORY ${W_WORKING_DIRECTORY})
  set_tests_properties(${W_NAME} PROPERTIES FIXTURES_REQUIRED korvel_wine)
endfunction()

set(KORVEL_WINE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-run.cmake)
