# fmt for a cross build: Debian's headers (libfmt-dev), used header-only.
include(${CMAKE_CURRENT_LIST_DIR}/../HostHeaders.cmake)
bootload_host_headers(fmt::fmt-header-only fmt)
set_property(TARGET fmt::fmt-header-only PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
  set_property(TARGET fmt::fmt PROPERTY INTERFACE_LINK_LIBRARIES fmt::fmt-header-only)
endif()
set(fmt_FOUND TRUE)
