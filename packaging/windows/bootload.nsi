; The Windows installer, bootload-<version>-setup.exe, made by Debian's makensis
; from the files of the win64 zip (scripts/package.sh windows):
;
;   makensis -DVERSION=2.0.0.1 -DSTAGE=<the zip's folder, unpacked> \
;            -DFILES=<files.nsh> -DOUTFILE=<setup.exe> [-DWITH_GUI] bootload.nsi
;
; FILES is made by scripts/package.sh from the unpacked zip: the macros
; InstallFiles (SetOutPath and File for every file) and UninstallFiles (Delete
; for every one of those files, then RMDir for every folder, deepest first),
; so that the uninstaller removes what the installer put there and nothing
; else. WITH_GUI: the zip holds bootload-gui.exe, which gets Start-menu
; shortcuts for the operator window and the fleet window; without it the
; installer carries the command-line programs only and says so.
;
; Installed for all users into Program Files (64-bit), PATH left alone. The
; operator's own data is never touched: the window's settings and the history
; under %LOCALAPPDATA%\bootload\ stay when the program is uninstalled.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!macro Needs NAME
  !ifndef ${NAME}
    !error "makensis needs -D${NAME}=... (scripts/package.sh windows gives it)"
  !endif
!macroend
!insertmacro Needs VERSION
!insertmacro Needs STAGE
!insertmacro Needs FILES
!insertmacro Needs OUTFILE
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\bootload"
!define PUBLISHER "bootload developers"

Name "bootload ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\bootload"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
!ifdef WITH_GUI
  BrandingText "bootload ${VERSION}: the operator window, the fleet window and the command line"
!else
  BrandingText "bootload ${VERSION}: the command-line programs only (this build has no window)"
!endif

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "bootload"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "bootload ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

LicenseData "${STAGE}\LICENSE"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "bootload"
  !insertmacro InstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef WITH_GUI
  CreateDirectory "$SMPROGRAMS\bootload"
  CreateShortCut "$SMPROGRAMS\bootload\bootload.lnk" "$INSTDIR\bootload-gui.exe" "" \
    "$INSTDIR\bootload-gui.exe" 0 SW_SHOWNORMAL "" "Update a controller's firmware"
  CreateShortCut "$SMPROGRAMS\bootload\bootload fleet.lnk" "$INSTDIR\bootload-gui.exe" "--fleet" \
    "$INSTDIR\bootload-gui.exe" 0 SW_SHOWNORMAL "" "Update the firmware of many controllers"
!else
  DetailPrint "This build has no window (bootload-gui.exe): the command-line programs only, no shortcuts."
!endif

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "bootload ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bootload.exe"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
!ifdef WITH_GUI
  Delete "$SMPROGRAMS\bootload\bootload.lnk"
  Delete "$SMPROGRAMS\bootload\bootload fleet.lnk"
  RMDir "$SMPROGRAMS\bootload"
!endif
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a file the operator put there stays, and so does its folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
