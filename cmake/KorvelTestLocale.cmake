# A German locale (decimal comma) for the tests that check that numbers ignore the host's
# locale. It is made once with localedef into the build tree, so the tests need no locale of the
# machine's own; scripts/install-deps installs the package that holds its sources (locales).
# korvel_test_locale(VAR) sets VAR to the folder to put into LOCPATH.
function(korvel_test_locale var)
  set(dir ${CMAKE_BINARY_DIR}/tests/locale)
  if(NOT EXISTS ${dir}/de_DE.UTF-8/LC_NUMERIC)
    find_program(KORVEL_LOCALEDEF localedef)
    file(MAKE_DIRECTORY ${dir})
    if(KORVEL_LOCALEDEF)
      execute_process(COMMAND ${KORVEL_LOCALEDEF} -i de_DE -f UTF-8 ${dir}/de_DE.UTF-8
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT EXISTS ${dir}/de_DE.UTF-8/LC_NUMERIC)
      message(WARNING "no de_DE.UTF-8 locale could be made in ${dir} (localedef and the "
                      "locales package are needed): the locale tests will fail")
    endif()
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
