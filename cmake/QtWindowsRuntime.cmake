# A Qt for Windows as DLLs (scripts/qt-windows.sh shared): what the programs
# linked with it need beside them at run time, in the build's bin/ folder (so
# that the tests and tools run there under Wine as from the zip) and in the
# zip (cmake/Packaging.cmake): Qt's DLLs, its plugins in platforms/ and
# styles/, and mingw-w64's C++ runtime DLLs, which the Qt DLLs and those
# programs share. Those programs are then linked without -static; the
# command-line programs stay single static executables.
#
# Sets BOOTLOAD_QT_SHARED (ON with such a Qt), BOOTLOAD_QT_DLLS,
# BOOTLOAD_QT_PLATFORM_PLUGINS, BOOTLOAD_QT_STYLE_PLUGINS and
# BOOTLOAD_QT_RUNTIME_DLLS (the release's files; the offscreen plugin and
# Qt6Test.dll of the tests go into bin/ only), and the target
# bootload_qt_runtime_files that copies them into bin/.
get_target_property(_qt_core_type Qt6::Core TYPE)
if(NOT _qt_core_type STREQUAL "SHARED_LIBRARY")
  set(BOOTLOAD_QT_SHARED OFF)
  return()
endif()
set(BOOTLOAD_QT_SHARED ON)

set(BOOTLOAD_QT_DLLS $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
set(BOOTLOAD_QT_PLATFORM_PLUGINS $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(BOOTLOAD_QT_STYLE_PLUGINS)
if(TARGET Qt6::QWindowsVistaStylePlugin)
  list(APPEND BOOTLOAD_QT_STYLE_PLUGINS $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)
endif()
# The compiler's own copies: those it links the programs against.
set(BOOTLOAD_QT_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE _path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "A Qt as DLLs needs the compiler's ${dll}, which ${CMAKE_CXX_COMPILER} does not have")
  endif()
  list(APPEND BOOTLOAD_QT_RUNTIME_DLLS "${_path}")
endforeach()

set(_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(_test_dlls)
set(_test_platforms)
if(TARGET Qt6::Test)
  list(APPEND _test_dlls $<TARGET_FILE:Qt6::Test>)
endif()
if(TARGET Qt6::QOffscreenIntegrationPlugin)
  list(APPEND _test_platforms $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>)
endif()
set(_copy_styles)
if(BOOTLOAD_QT_STYLE_PLUGINS)
  set(_copy_styles COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BOOTLOAD_QT_STYLE_PLUGINS} ${_bin}/styles)
endif()
add_custom_target(bootload_qt_runtime_files
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bin}/platforms ${_bin}/styles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BOOTLOAD_QT_DLLS} ${_test_dlls} ${BOOTLOAD_QT_RUNTIME_DLLS} ${_bin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BOOTLOAD_QT_PLATFORM_PLUGINS} ${_test_platforms} ${_bin}/platforms
  ${_copy_styles}
  COMMENT "Qt's DLLs, plugins and the C++ runtime DLLs beside the programs of the window"
  VERBATIM COMMAND_EXPAND_LISTS)

