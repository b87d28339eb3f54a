# Checks that the Linux shared object exports exactly the three IBIS-AMI entry points.
#   cmake -DNM=... -DLIB=... -P check_so.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${dump}")
list(TRANSFORM lines REPLACE "^[0-9a-f]+ [A-Za-z] " "")
list(SORT lines)
if(NOT lines STREQUAL "AMI_Close;AMI_GetWave;AMI_Init")
  message(FATAL_ERROR "unexpected exports: ${lines}")
endif()
message("exports: ${lines}")
