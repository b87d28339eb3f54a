# Toolchain: Windows x86 with mingw-w64.
set(KORVEL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
