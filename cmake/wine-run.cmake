# Runs wine for the CTest checks of the Windows x64 DLLs (see KorvelWine.cmake):
#   cmake -DMODE=setup|run|cleanup -DWINE=... -DWINESERVER=... -DPREFIX=... [-DCOMMAND=a;b;c]
#         [-DEXPECT=<regular expression the output must match>]
#         [-DTRACE=<wine debug channels> -DREJECT=<regular expression the trace must not match>]
#         -DLOG=<file> -P wine-run.cmake
# Wine's output always goes to files: its background services inherit the standard handles and
# would keep a pipe open until the server ends.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")  # no Mono/Gecko install prompts

if(MODE STREQUAL "setup")
  file(MAKE_DIRECTORY ${PREFIX})
  execute_process(COMMAND ${WINESERVER} -p INPUT_FILE /dev/null
                  OUTPUT_FILE ${LOG}.server ERROR_FILE ${LOG}.server.err)
  # The first start creates the prefix (several seconds); later runs take a fraction of that.
  execute_process(COMMAND ${WINE} wineboot.exe --init INPUT_FILE /dev/null
                  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}.err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ ${LOG}.err err)
    message(FATAL_ERROR "wineboot failed (${rc}): ${err}")
  endif()
elseif(MODE STREQUAL "run")
  if(DEFINED TRACE)
    set(ENV{WINEDEBUG} "-all,${TRACE}")
  endif()
  execute_process(COMMAND ${WINE} ${COMMAND} INPUT_FILE /dev/null
                  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG}.err RESULT_VARIABLE rc)
  file(READ ${LOG} out)
  string(REPLACE "\r" "" out "${out}")
  message("${out}")
  if(DEFINED EXPECT AND NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the output does not hold '${EXPECT}'")
  endif()
  if(DEFINED TRACE)
    file(STRINGS ${LOG}.err hits REGEX "${REJECT}")
    if(hits)
      string(JOIN "\n" hits ${hits})
      message(FATAL_ERROR "wine's trace (${TRACE}) holds what it must not:\n${hits}")
    endif()
  endif()
  if(rc EQUAL 77)
    message("SKIPPED")  # matched by the test's SKIP_REGULAR_EXPRESSION
  elseif(NOT rc EQUAL 0)
    file(READ ${LOG}.err err)
    message(FATAL_ERROR "exit code ${rc}\n${err}")
  endif()
elseif(MODE STREQUAL "cleanup")
  execute_process(COMMAND ${WINESERVER} -k INPUT_FILE /dev/null
                  OUTPUT_FILE ${LOG}.kill ERROR_FILE ${LOG}.kill.err)
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
