# Checks a Windows DLL's tables: its file format, the DLLs it imports and the names it exports,
# each exactly as expected (lists separated by commas).
#   cmake -DOBJDUMP=... -DDLL=... -DFORMAT=pei-x86-64 -DIMPORTS=KERNEL32.DLL,MSVCRT.DLL
#         -DEXPORTS=AMI_Close,AMI_GetWave,AMI_Init [-DTEXT=<a text the DLL must hold>]
#         -P check-dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCH "file format ([^\r\n]+)" _ "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL FORMAT)
  message(FATAL_ERROR "${DLL}: file format '${CMAKE_MATCH_1}', expected '${FORMAT}'")
endif()

string(REPLACE "," ";" expected_imports "${IMPORTS}")
string(REPLACE "," ";" expected_exports "${EXPORTS}")
list(SORT expected_imports)
list(SORT expected_exports)

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOUPPER)
list(SORT imports)
if(NOT imports STREQUAL expected_imports)
  message(FATAL_ERROR "${DLL}: imports '${imports}', expected '${expected_imports}'")
endif()

# Lines of the export name table: "\t[   0] +base[   1]  0000 AMI_Close" (binutils 2.40).
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_@]*\n" names "${CMAKE_MATCH_1}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL expected_exports)
  message(FATAL_ERROR "${DLL}: exports '${names}', expected '${expected_exports}'\n${table}")
endif()
if(DEFINED TEXT)
  # The text's own string ends in a NUL, but what goes before it may not: GCC stores literals
  # that are only copied by length without one.
  file(STRINGS ${DLL} found REGEX "${TEXT}$" LIMIT_COUNT 1)
  if(NOT found)
    message(FATAL_ERROR "${DLL} does not hold the text '${TEXT}'")
  endif()
endif()
message("${FORMAT}; imports: ${imports}; exports: ${names}")
