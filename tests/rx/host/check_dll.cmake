# Checks the Windows DLL's tables: it imports only system DLLs and exports exactly the three
# IBIS-AMI entry points.  cmake -DOBJDUMP=... -DDLL=... -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(TRANSFORM imports TOUPPER)
list(SORT imports)
if(NOT imports STREQUAL "KERNEL32.DLL;MSVCRT.DLL")
  message(FATAL_ERROR "unexpected imports: ${imports}")
endif()

# Lines of the export name table: "\t[   0] +base[   1]  0000 AMI_Close" (binutils 2.40).
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_@]*\n" names "${CMAKE_MATCH_1}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL "AMI_Close;AMI_GetWave;AMI_Init")
  message(FATAL_ERROR "unexpected exports: '${names}'\n${table}")
endif()
message("imports: ${imports}; exports: ${names}")
