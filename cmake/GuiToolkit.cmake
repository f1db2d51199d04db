# Decides whether the operator window is built. A native build asks for Qt 6
# (Debian: qt6-base-dev). A cross build makes the window only when a Qt 6 for
# the target is found: for Windows the Qt as DLLs that "scripts/qt-windows.sh shared"
# installs into BOOTLOAD_QT_WIN64_SHARED_DIR, else the static one of
# "scripts/qt-windows.sh" in BOOTLOAD_QT_WIN64_DIR, or another one given with
# -DCMAKE_PREFIX_PATH=<its folder>; otherwise it says so and builds the rest.
if(CMAKE_CROSSCOMPILING)
  if(WIN32)
    set(BOOTLOAD_QT_WIN64_SHARED_DIR "$ENV{HOME}/.cache/bootload/qt6-win64-shared" CACHE PATH
        "A Qt 6 for Windows x86-64 as DLLs (made by scripts/qt-windows.sh shared)")
    set(BOOTLOAD_QT_WIN64_DIR "$ENV{HOME}/.cache/bootload/qt6-win64" CACHE PATH
        "A static Qt 6 for Windows x86-64 (made by scripts/qt-windows.sh)")
    set(_qt_dir "${BOOTLOAD_QT_WIN64_DIR}")
    if(EXISTS "${BOOTLOAD_QT_WIN64_SHARED_DIR}/lib/cmake/Qt6/Qt6Config.cmake")
      set(_qt_dir "${BOOTLOAD_QT_WIN64_SHARED_DIR}")
    endif()
    if(EXISTS "${_qt_dir}/lib/cmake/Qt6/Qt6Config.cmake")
      # Found only inside the target's tree (the tool chain's root paths); its
      # code generators (moc, uic, rcc) are the build machine's Qt 6
      # (Debian: qt6-base-dev-tools).
      list(APPEND CMAKE_PREFIX_PATH "${_qt_dir}")
      list(APPEND CMAKE_FIND_ROOT_PATH "${_qt_dir}")
      set(QT_HOST_PATH "/usr" CACHE PATH "Where the build machine's Qt 6 tools are")
      file(GLOB _host_tools LIST_DIRECTORIES true "/usr/lib/*/cmake/Qt6CoreTools")
      if(_host_tools)
        list(GET _host_tools 0 _host_tools)
        get_filename_component(_host_cmake "${_host_tools}" DIRECTORY)
        set(QT_HOST_PATH_CMAKE_DIR "${_host_cmake}" CACHE PATH "Where the build machine's Qt 6 CMake files are")
      endif()
    endif()
  endif()
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(Qt6_FOUND AND Qt6Widgets_FOUND)
    message(STATUS "bootload-gui: building the window with Qt ${Qt6_VERSION} for ${CMAKE_SYSTEM_NAME} from ${Qt6_DIR}")
    if(WIN32)
      include(QtWindowsRuntime)
    endif()
  else()
    message(STATUS "bootload-gui: NOT built: no Qt 6 for ${CMAKE_SYSTEM_NAME} was found "
                   "(scripts/qt-windows.sh makes one in BOOTLOAD_QT_WIN64_DIR, or give its folder "
                   "with -DCMAKE_PREFIX_PATH=...); bootload, bootload-sim, their tests and the "
                   "benchmarks are built without it")
    set(BOOTLOAD_GUI OFF)
  endif()
else()
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(NOT Qt6_FOUND)
    message(FATAL_ERROR "bootload-gui needs Qt 6 (Debian: qt6-base-dev); "
                        "configure with -DBOOTLOAD_GUI=OFF to build without the window")
  endif()
endif()

# Links the platform plugins and styles a program of the window needs into it
# when Qt is a static library (the Windows build); a shared Qt loads them at
# run time (for Windows from beside the program: cmake/QtWindowsRuntime.cmake). platforms: the plugins besides the system's own (e.g. offscreen for
# the tests).
function(bootload_qt_plugins target)
  get_target_property(_qt_type Qt6::Core TYPE)
  if(NOT _qt_type STREQUAL "STATIC_LIBRARY")
    # A Qt as DLLs for Windows: the DLLs and plugins are copied beside it.
    if(TARGET bootload_qt_runtime_files)
      add_dependencies(${target} bootload_qt_runtime_files)
    endif()
    return()
  endif()
  set(plugins)
  foreach(p QWindowsIntegrationPlugin QWindowsVistaStylePlugin ${ARGN})
    if(TARGET Qt6::${p})
      list(APPEND plugins Qt6::${p})
    endif()
  endforeach()
  qt_import_plugins(${target} INCLUDE ${plugins})
endfunction()

# The programs of the calling directory that link a Qt for Windows as DLLs
# share its C++ runtime DLLs (not -static; cmake/QtWindowsRuntime.cmake):
# called at the top of each such directory (window/, tests/window/, tools/).
macro(bootload_qt_runtime_link_flags)
  if(WIN32 AND BOOTLOAD_QT_SHARED)
    string(REGEX REPLACE "(^| )-static(-libgcc|-libstdc\\+\\+)?" "" CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
  endif()
endmacro()
