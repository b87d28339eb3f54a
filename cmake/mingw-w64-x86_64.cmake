# Toolchain: Windows x64 with mingw-w64.
set(KORVEL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
