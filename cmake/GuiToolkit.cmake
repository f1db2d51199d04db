# Decides whether the operator window is built. A native build asks for Qt 6
# (Debian: qt6-base-dev). A cross build makes the window only when a Qt 6 for
# the target is found, for example a Qt for Windows given with
# -DCMAKE_PREFIX_PATH=<its folder>; otherwise it says so and builds the rest.
if(CMAKE_CROSSCOMPILING)
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(Qt6_FOUND AND Qt6Widgets_FOUND)
    message(STATUS "bootload-gui: building the window with Qt ${Qt6_VERSION} for ${CMAKE_SYSTEM_NAME} from ${Qt6_DIR}")
  else()
    message(STATUS "bootload-gui: NOT built: no Qt 6 for ${CMAKE_SYSTEM_NAME} was found "
                   "(give its folder with -DCMAKE_PREFIX_PATH=...); bootload, bootload-sim, "
                   "their tests and the benchmarks are built without it")
    set(BOOTLOAD_GUI OFF)
  endif()
else()
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(NOT Qt6_FOUND)
    message(FATAL_ERROR "bootload-gui needs Qt 6 (Debian: qt6-base-dev); "
                        "configure with -DBOOTLOAD_GUI=OFF to build without the window")
  endif()
endif()
