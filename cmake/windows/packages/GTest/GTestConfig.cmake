# GoogleTest for a cross build, compiled for the target from Debian's own copy
# of its sources (libgtest-dev installs them in /usr/src/googletest).
set(_bootload_gtest_src /usr/src/googletest)
if(NOT TARGET GTest::gtest)
  if(NOT EXISTS ${_bootload_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${_bootload_gtest_src}; install libgtest-dev")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_bootload_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_lib gtest gtest_main gmock gmock_main)
    # GoogleTest's own code is not held to this project's warning flags.
    set_property(TARGET ${_lib} PROPERTY COMPILE_OPTIONS "")
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
endif()
set(GTest_FOUND TRUE)
