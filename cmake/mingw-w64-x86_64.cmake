# Cross-compiles for Windows x86-64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# Every program is linked statically, so each .exe runs alone on a Windows machine.
# Tests run through Wine (windows/wine-run.sh) when ctest starts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BOOTLOAD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BOOTLOAD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BOOTLOAD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BOOTLOAD_MINGW_TRIPLET}-windres)

# Libraries and packages come from the target's own tree only, never from the
# build machine's /usr; a Qt for Windows given in CMAKE_PREFIX_PATH is searched too.
set(CMAKE_FIND_ROOT_PATH /usr/${BOOTLOAD_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only libraries of the build machine and GoogleTest from Debian's
# sources, offered to find_package through small package files of our own.
set(_bootload_packages ${CMAKE_CURRENT_LIST_DIR}/windows/packages)
foreach(_pkg GTest CLI11 nlohmann_json fmt)
  set(${_pkg}_DIR ${_bootload_packages}/${_pkg} CACHE PATH "")
endforeach()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh)
