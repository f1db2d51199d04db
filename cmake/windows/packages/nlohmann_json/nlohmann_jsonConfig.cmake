# nlohmann-json for a cross build: Debian's headers (nlohmann-json3-dev).
include(${CMAKE_CURRENT_LIST_DIR}/../HostHeaders.cmake)
bootload_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
