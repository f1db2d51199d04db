# What "cmake --install" puts where, and the packages CPack makes from it
# (scripts/package.sh): on Linux a .deb with the programs, the window's desktop
# entry, icon and AppStream metadata, bash completion for bootload, man pages,
# the README and the copyright file; on Windows a zip with the programs, the
# README, the licence and a quick start.
set(_bootload_programs bootload bootload-sim)
if(TARGET bootload-gui)
  list(APPEND _bootload_programs bootload-gui)
endif()

# What the zip holds of Qt beside bootload-gui.exe: the licences and a notice
# naming Qt, its version and where its exact source is (the archive that
# scripts/package.sh windows makes from what scripts/qt-windows.sh kept), and
# with a Qt as DLLs those DLLs, the plugins, qt.conf and the C++ runtime DLLs
# (cmake/QtWindowsRuntime.cmake). The licence texts are the machine's own
# (Debian's base-files), copied in when the package is made.
function(bootload_windows_qt_files)
  set(BOOTLOAD_VERSION ${BOOTLOAD_FILE_VERSION})
  set(QT_VERSION ${Qt6_VERSION})
  get_filename_component(_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
  set(QT_DEBIAN_VERSION "(not recorded: this Qt was built before scripts/qt-windows.sh kept its source)")
  if(EXISTS "${_qt_prefix}/bootload-qt-source/debian-version.txt")
    file(STRINGS "${_qt_prefix}/bootload-qt-source/debian-version.txt" QT_DEBIAN_VERSION LIMIT_COUNT 1)
  endif()
  if(BOOTLOAD_QT_SHARED)
    string(CONCAT QT_FORM_TEXT
        "Qt is here as its own libraries, beside bootload-gui.exe: Qt6Core.dll,\n"
        "Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll and\n"
        "styles\\qwindowsvistastyle.dll (qt.conf tells Qt to look for its plugins\n"
        "here). You may replace them with your own build of Qt ${Qt6_VERSION} for\n"
        "Windows x86-64 made with MinGW-w64 (for example from the source below, changed\n"
        "as you like); bootload-gui.exe then runs with yours.")
    string(CONCAT RUNTIME_TEXT
        "libstdc++-6.dll and libgcc_s_seh-1.dll are GCC's runtime libraries, under\n"
        "the GPL-3 with the GCC Runtime Library Exception; libwinpthread-1.dll is\n"
        "mingw-w64's winpthreads library, under its own permissive licence (Debian's\n"
        "mingw-w64 source package). Qt's DLLs and bootload-gui.exe share them.")
  else()
    string(CONCAT QT_FORM_TEXT
        "Qt is linked into bootload-gui.exe (a static build). To run the window with\n"
        "a changed Qt, build bootload from its source with that Qt (docs\\windows.md).")
    set(RUNTIME_TEXT "The C++ runtime is linked into each program.")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/QtNotice.txt.in ${CMAKE_BINARY_DIR}/packaging/Qt-NOTICE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/Qt-NOTICE.txt DESTINATION licenses)
  install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME LGPL-3.txt)
  install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.txt)
  if(BOOTLOAD_QT_SHARED)
    install(FILES ${BOOTLOAD_QT_DLLS} ${BOOTLOAD_QT_RUNTIME_DLLS} ${PROJECT_SOURCE_DIR}/packaging/windows/qt.conf
            DESTINATION .)
    install(FILES ${BOOTLOAD_QT_PLATFORM_PLUGINS} DESTINATION platforms)
    if(BOOTLOAD_QT_STYLE_PLUGINS)
      install(FILES ${BOOTLOAD_QT_STYLE_PLUGINS} DESTINATION styles)
    endif()
    # Those DLLs come with their symbols (libstdc++-6.dll 24 MB, 2 MB without,
    # Qt's a third of their size); the release's copies go without, as the
    # programs do.
    if(NOT CMAKE_STRIP)
      message(FATAL_ERROR "The release's Qt DLLs need a strip program (CMAKE_STRIP) for Windows")
    endif()
    install(CODE "set(_strip \"${CMAKE_STRIP}\")")
    install(CODE [[
      file(GLOB _dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/platforms/*.dll"
           "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/styles/*.dll")
      foreach(_dll IN LISTS _dlls)
        execute_process(COMMAND "${_strip}" --strip-unneeded "${_dll}" RESULT_VARIABLE _rc)
        if(NOT _rc EQUAL 0)
          message(FATAL_ERROR "${_strip} --strip-unneeded ${_dll} failed")
        endif()
      endforeach()
    ]])
  endif()
endfunction()

set(CPACK_PACKAGE_NAME bootload)
set(CPACK_PACKAGE_VERSION ${BOOTLOAD_FILE_VERSION})
set(CPACK_PACKAGE_VENDOR "bootload developers")
set(CPACK_PACKAGE_CONTACT "bootload developers <bootload@bootload.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for network-attached controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "bootload replaces the firmware of a network-attached 32-bit controller through\n"
    "its bootloader on UDP port 6234: it reads the bootloader version, loads an\n"
    "Intel HEX file, erases, writes, verifies by CRC-16 and starts the application.\n"
    "The package holds the operator window (bootload-gui), the command line\n"
    "(bootload) and a simulated controller for trying it out (bootload-sim).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

# The README's longer chapters, which it links as docs/NAME.md.
set(_bootload_docs ${PROJECT_SOURCE_DIR}/docs/waits.md ${PROJECT_SOURCE_DIR}/docs/soak-and-fuzz.md
                   ${PROJECT_SOURCE_DIR}/docs/windows.md)

if(WIN32)
  install(TARGETS ${_bootload_programs} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/packaging/windows/QuickStart.txt DESTINATION .)
  install(FILES ${_bootload_docs} DESTINATION docs)
  if(TARGET bootload-gui)
    bootload_windows_qt_files()
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME bootload-${BOOTLOAD_FILE_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/bootload)
  install(TARGETS ${_bootload_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_linux}/copyright DESTINATION ${_doc})
  install(FILES ${_bootload_docs} DESTINATION ${_doc}/docs)
  install(FILES ${_linux}/bootload.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME bootload)
  if(TARGET bootload-gui)
    install(FILES ${_linux}/bootload-gui.desktop ${_linux}/bootload-fleet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_linux}/bootload-gui.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${_linux}/invalid.bootload.bootload_gui.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()

  # The change log and the man pages, which Debian wants compressed
  # (reproducibly), are made only for the package (scripts/package.sh).
  option(BOOTLOAD_PACKAGE "Make the files that only the package needs (man pages, change log)" OFF)
endif()
if(NOT WIN32 AND BOOTLOAD_PACKAGE)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(_packaging ${CMAKE_BINARY_DIR}/packaging)
  add_custom_command(OUTPUT ${_packaging}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_packaging}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/linux/changelog ${_packaging}/changelog
    COMMAND ${GZIP_PROGRAM} -9nf ${_packaging}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/changelog VERBATIM)
  set(_generated ${_packaging}/changelog.gz)
  install(FILES ${_packaging}/changelog.gz DESTINATION ${_doc})

  # Man pages made from each program's own --help and --version by help2man.
  # Each program is started by its name, found on PATH, so that its usage
  # line names it as an installed program would and no build folder shows;
  # in a UTF-8 locale, so that the Chinese text stays as it is.
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "The package's man pages need help2man (Debian: apt-get install help2man)")
  endif()
  set(_name_bootload "replace the firmware of a network-attached controller over UDP")
  set(_name_bootload-sim "a simulated controller bootloader on UDP, for tests and trials")
  set(_name_bootload-gui "the operator window of the controller firmware update tool")
  foreach(program ${_bootload_programs})
    set(page ${_packaging}/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_packaging}
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}" QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --locale C.UTF-8 --section 1 --name "${_name_${program}}" ${program}
              --output ${_packaging}/${program}.1
      COMMAND ${GZIP_PROGRAM} -9nf ${_packaging}/${program}.1
      DEPENDS ${program} VERBATIM)
    list(APPEND _generated ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(packaging_files ALL DEPENDS ${_generated})
endif()

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The runtime dependencies (libsqlite3-0 for the history, Qt, fmt) from the programs' libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
