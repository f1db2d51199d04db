# bootload_host_headers(<target> <folder>...): an interface target whose include
# path holds only the named folders of the build machine's /usr/include (linked
# into the build tree), so that a cross build sees those headers and none of the
# host's C library.
function(bootload_host_headers target)
  if(TARGET ${target})
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${target})
  string(REPLACE "::" "-" dir "${dir}")
  foreach(folder ${ARGN})
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "${target}: /usr/include/${folder} is missing; install its Debian -dev package")
    endif()
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK /usr/include/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
