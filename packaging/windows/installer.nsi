; The Windows installer of ZELKO Client, built by scripts/package-windows.sh with
;   makensis -DVERSION=<version> -DSTAGE=<folder> -DFILES=<list.nsh> -DOUTFILE=<setup.exe>
; STAGE holds what is installed; FILES (written by the script) has one install line and
; one removal line per file, so the uninstaller removes exactly what was installed. The
; user's configuration (under %APPDATA%) is never touched. /S installs silently.
; A 64-bit installer: the program is one, and a 32-bit installer would need the 32-bit
; subsystem of Windows (or of Wine) only to unpack it.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APPNAME "ZELKO Client"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZELKO Client"

Name "${APPNAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ZELKO Client"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "0.0.0.0"
VIAddVersionKey "ProductName" "${APPNAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APPNAME} Setup"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro InstallFiles
  !define INSTALLING
  !include "${FILES}"
  !undef INSTALLING
!macroend
!macro RemoveFiles
  !include "${FILES}"
!macroend

Function .onInit
  SetRegView 64
FunctionEnd

Section "ZELKO Client"
  SetShellVarContext all
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\ZELKO Client.lnk" "$INSTDIR\zelko-client.exe" "" "$INSTDIR\zelko-client.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ZELKO"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zelko-client.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro RemoveFiles
  Delete "$SMPROGRAMS\ZELKO Client.lnk"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only empty folders go: anything the user put there stays.
  RMDir "$INSTDIR"
SectionEnd
