# The distribution's hardening for optimised native Linux builds: position-
# independent executables, full RELRO (relro + bind now), the stack protector,
# stack clash and control-flow protection and fortified C library calls, as
# Debian's dpkg-buildflags gives them with every hardening feature on, with
# stack clash and control-flow protection added where it does not name them
# yet (Debian 12's dpkg-buildflags does not; later releases and hardening-check
# do). The control-flow mark reaches a program only when the C library's start
# files carry it too, which Debian 12's do not.
#
# Left out, each for its reason: builds with a sanitizer (the asan, tsan and
# fuzz presets bring their own instrumentation, and _FORTIFY_SOURCE hides calls
# from ASan), unoptimised builds (_FORTIFY_SOURCE needs optimisation, and its
# warning would fail the build) and cross builds (the Windows executables are
# made by mingw-w64, not by the distribution's compiler).
option(BOOTLOAD_HARDENING "Build Linux release programs with the distribution's hardening flags" ON)

set(_hardening_build_types Release RelWithDebInfo MinSizeRel)
if(NOT BOOTLOAD_HARDENING)
  message(STATUS "hardening: off (BOOTLOAD_HARDENING=OFF)")
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  return()
endif()
if(NOT CMAKE_BUILD_TYPE IN_LIST _hardening_build_types)
  message(STATUS "hardening: off for the ${CMAKE_BUILD_TYPE} build type (only in optimised builds)")
  return()
endif()
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  message(STATUS "hardening: off in a sanitizer build")
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "hardening: dpkg-buildflags not found (Debian: dpkg-dev); "
                  "the programs are built without the distribution's hardening flags")
  return()
endif()

# dpkg-buildflags also names the optimisation, debugging and path-mapping
# flags of a Debian package build; the build type decides those here.
function(_bootload_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
_bootload_buildflags(CPPFLAGS _hardening_cppflags)
_bootload_buildflags(CXXFLAGS _hardening_cxxflags)
_bootload_buildflags(LDFLAGS _hardening_ldflags)
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "HAVE${flag}" have)
  if(NOT flag IN_LIST _hardening_cxxflags)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND _hardening_cxxflags ${flag})
    endif()
  endif()
endforeach()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_hardening_cppflags};${_hardening_cxxflags}>")
add_link_options(${_hardening_ldflags})
string(REPLACE ";" " " _hardening_all "${_hardening_cppflags};${_hardening_cxxflags};${_hardening_ldflags}")
message(STATUS "hardening: position-independent executables, ${_hardening_all}")

# Code that switches stacks by hand (platform/Fiber.cpp) cannot keep a shadow
# stack: it takes this to build itself with branch protection only.
set(BOOTLOAD_CF_PROTECTION OFF)
foreach(flag ${_hardening_cxxflags})
  if(flag MATCHES "^-fcf-protection")
    set(BOOTLOAD_CF_PROTECTION ON)
  endif()
endforeach()
