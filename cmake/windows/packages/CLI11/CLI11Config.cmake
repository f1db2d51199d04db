# CLI11 for a cross build: Debian's headers (libcli11-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../HostHeaders.cmake)
bootload_host_headers(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
