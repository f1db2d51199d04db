# Windows: every program gets the version information (FileVersion and
# ProductVersion from the top-level CMakeLists.txt) and a manifest (common
# controls 6, asInvoker, UTF-8 as the active code page, long paths), compiled
# with the resource compiler into the .exe.

# A short description for the version information of each program.
set(BOOTLOAD_RC_DESCRIPTION_bootload "bootload command line: controller firmware update over UDP")
set(BOOTLOAD_RC_DESCRIPTION_bootload-sim "bootload-sim: simulated controller bootloader")
set(BOOTLOAD_RC_DESCRIPTION_bootload-gui "TCPIP 32-bit controller update firmware tool")

function(bootload_windows_resources target)
  set(BOOTLOAD_RC_NAME ${target})
  if(DEFINED BOOTLOAD_RC_DESCRIPTION_${target})
    set(BOOTLOAD_RC_DESCRIPTION "${BOOTLOAD_RC_DESCRIPTION_${target}}")
  else()
    set(BOOTLOAD_RC_DESCRIPTION "bootload: ${target}")
  endif()
  string(REPLACE "." "," BOOTLOAD_FILE_VERSION_COMMAS "${BOOTLOAD_FILE_VERSION}")
  string(REPLACE "." "," BOOTLOAD_PRODUCT_VERSION_COMMAS "${BOOTLOAD_PRODUCT_VERSION}")
  set(dir ${CMAKE_BINARY_DIR}/windows-resources/${target})
  set(BOOTLOAD_RC_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/app.manifest.in ${BOOTLOAD_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  if(MSVC)
    # The MSVC tool chain merges .manifest sources into the one it embeds.
    target_sources(${target} PRIVATE ${BOOTLOAD_RC_MANIFEST})
  else()
    set_source_files_properties(${dir}/${target}.rc TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_DEFINITIONS BOOTLOAD_EMBED_MANIFEST)
  endif()
endfunction()

# Applies bootload_windows_resources to every executable defined in dir and below.
function(bootload_windows_resources_all dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      bootload_windows_resources(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    bootload_windows_resources_all(${sub})
  endforeach()
endfunction()
