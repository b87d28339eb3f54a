# The Windows DLLs of the model library, cross-built with mingw-w64.
#
# From the Linux build, korvel_windows_builds() adds for each target (x64, x86) a step that
# builds the static dependencies from Debian's source packages (scripts/build-mingw-deps, cached
# outside the build) and an external project that configures src/ on its own with the target's
# toolchain. That project calls korvel_windows_project() before its components and
# korvel_windows_dll() on the shared library.

option(KORVEL_BUILD_WIN32 "Cross-build the Windows x86 library DLL with mingw-w64" ON)

# ---- inside the cross project ----
macro(korvel_windows_project)
  set(CMAKE_CXX_STANDARD 17)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  add_compile_options(-Wall -Wextra)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # Doubles in SSE2 registers as on x64, not in the x87 unit's wider ones: the same rounding,
    # and the vector types of the block filters keep their ABI.
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
  include(KorvelComponent)

  if(NOT KORVEL_WIN_DEPS OR NOT EXISTS ${KORVEL_WIN_DEPS}/include)
    message(FATAL_ERROR "KORVEL_WIN_DEPS must name the prefix of scripts/build-mingw-deps")
  endif()
  # The same target names as the Linux build's packages, so the components link alike.
  foreach(_dep gsl=GSL::gsl gslcblas=GSL::gslcblas crypto++=PkgConfig::CRYPTOPP
               boost_regex=Boost::regex boost_filesystem=Boost::filesystem
               boost_system=Boost::system)
    string(REPLACE "=" ";" _dep ${_dep})
    list(GET _dep 0 _file)
    list(GET _dep 1 _target)
    set(_archive ${KORVEL_WIN_DEPS}/lib/lib${_file}.a)
    if(NOT EXISTS ${_archive})
      message(FATAL_ERROR "${_archive} is missing: scripts/build-mingw-deps did not finish")
    endif()
    add_library(${_target} STATIC IMPORTED)
    set_target_properties(${_target} PROPERTIES IMPORTED_LOCATION ${_archive}
                          INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_WIN_DEPS}/include)
  endforeach()
  # Crypto++ draws its random numbers (the salt) from the system's CryptoAPI.
  set_property(TARGET PkgConfig::CRYPTOPP PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
  set_property(TARGET Boost::filesystem PROPERTY INTERFACE_LINK_LIBRARIES Boost::system)
  set_property(TARGET GSL::gsl PROPERTY INTERFACE_LINK_LIBRARIES GSL::gslcblas)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_WIN_DEPS}/include)
  # No SLEEF among the DLLs' libraries: the math layer (src/math) takes the C runtime's
  # functions, whose last bits differ from SLEEF's for some arguments (README, "Windows").
  # The block FIR on the library's own transform, as on Linux: the same arithmetic, the same
  # bits.
  link_directories(${KORVEL_WIN_DEPS}/lib)
endmacro()

# The DLL: named for its platform, linked -static so that it imports only system DLLs,
# exporting only what is marked dllexport (the three IBIS-AMI entry points), and stripped of
# symbols and debugging sections, which a host never reads.
function(korvel_windows_dll target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_tag win64)
  else()
    set(_tag win32)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target}_${_tag})
  target_link_options(${target} PRIVATE -static -Wl,--exclude-all-symbols -s)
  if(KORVEL_WIN_TESTS)
    add_subdirectory(${KORVEL_WIN_TESTS} tests)
  endif()
endfunction()

# ---- in the Linux build ----
set(KORVEL_WIN64_DIR "" CACHE INTERNAL "Build folder of the Windows x64 library DLL")
set(KORVEL_WIN32_DIR "" CACHE INTERNAL "Build folder of the Windows x86 library DLL")

function(korvel_windows_builds)
  include(ExternalProject)
  foreach(_arch x86_64 i686)
    if(_arch STREQUAL "x86_64")
      set(_on ${KORVEL_BUILD_WIN64})
      set(_tag win64)
      set(_tests -DKORVEL_WIN_TESTS=${PROJECT_SOURCE_DIR}/tests/win)
    else()
      set(_on ${KORVEL_BUILD_WIN32})
      set(_tag win32)
      set(_tests "")  # 32-bit code cannot run here: nothing to drive it
    endif()
    string(TOUPPER ${_tag} _TAG)
    if(NOT _on)
      continue()
    endif()
    find_program(KORVEL_MINGW_CXX_${_arch} ${_arch}-w64-mingw32-g++-posix)
    if(NOT KORVEL_MINGW_CXX_${_arch})
      message(STATUS "mingw-w64 (${_arch}, posix) not found: KorvelAMI_${_tag}.dll is not built")
      continue()
    endif()
    set(_deps ${CMAKE_BINARY_DIR}/mingw-deps/${_arch})
    add_custom_target(korvel_deps_${_tag}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-mingw-deps ${_arch} --link ${_deps}
      COMMENT "Static ${_arch} libraries from Debian's source packages (cached)" VERBATIM)
    set(_dir ${CMAKE_BINARY_DIR}/KorvelAMI-${_tag})
    ExternalProject_Add(KorvelAMI_${_tag}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/src
      BINARY_DIR ${_dir}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-${_arch}.cmake
        -DCMAKE_BUILD_TYPE=Release -DKORVEL_WIN_DEPS=${_deps} -DKORVEL_UNITY=${KORVEL_UNITY} ${_tests}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      DEPENDS korvel_deps_${_tag}
      BUILD_BYPRODUCTS ${_dir}/KorvelAMI_${_tag}.dll)
    set(KORVEL_${_TAG}_DIR ${_dir} CACHE INTERNAL "Build folder of the Windows ${_arch} library DLL")
  endforeach()
endfunction()
