; Glintora's Windows installer: a per-user install (no administrator) into
; %LOCALAPPDATA%\Programs\Glintora with a Start menu shortcut and an
; "Apps and features" entry. Settings (%APPDATA%\Glintora) and clips are
; the user's and are never touched, so an upgrade keeps them and so does the
; uninstaller. A running Glintora is asked to exit first, through the same
; hand-over a second start uses, and the installer waits until its saves are
; written and it has gone.
;
; Built by packaging/CMakeLists.txt with:
;   makensis -DVERSION=0.4.3 -DPROGRAM=glintora.exe -DICON=glintora.ico
;            -DLICENSES=dir -DWEBVIEW2_DLL=WebView2Loader.dll
;            -DOUT_FILE=glintora-0.4.3-windows-x64.exe glintora.nsi

; A 64-bit installer, like the program it installs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Glintora"
!define PUBLISHER "The Glintora developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glintora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TRAY_WINDOW_CLASS "GlintoraTrayWindow"
!define HAND_OVER_TAG 0x6E3B
!define WM_COPYDATA_ID 0x004A
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Glintora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\glintora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Glintora"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var WasRunning

; Asks a running Glintora to exit ("exit" handed over as a second start
; hands over "show": WM_COPYDATA to its tray window, UTF-16 without a
; terminator) and waits for its process to end, at most a minute. Sets
; $WasRunning to 1 when one was running.
!macro CLOSE_RUNNING_GLINTORA UN
Function ${UN}CloseRunningGlintora
  StrCpy $WasRunning 0
  FindWindow $0 "${TRAY_WINDOW_CLASS}"
  ${If} $0 == 0
    Return
  ${EndIf}
  StrCpy $WasRunning 1
  ; The process is opened before it is asked to go, so its id cannot be
  ; reused in between.
  System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
  System::Call '*(&w5 "exit") p .r3'
  ; COPYDATASTRUCT: dwData, cbData (8 bytes, no terminator), padding, lpData.
  System::Call '*(p ${HAND_OVER_TAG}, i 8, i 0, p r3) p .r4'
  System::Call 'user32::SendMessageTimeoutW(p r0, i ${WM_COPYDATA_ID}, p 0, p r4, i 2, i 10000, *p .r5) p'
  System::Free $4
  System::Free $3
  ${If} $2 != 0
    DetailPrint "Waiting for Glintora to finish its saves and exit"
    System::Call 'kernel32::WaitForSingleObject(p r2, i 60000) i'
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_GLINTORA ""
!insertmacro CLOSE_RUNNING_GLINTORA "un."

Section "Glintora" SecProgram
  SectionIn RO
  Call CloseRunningGlintora
  SetOutPath "$INSTDIR"
  File "/oname=glintora.exe" "${PROGRAM}"
  ; The WebView2 SDK's loader, which the window loads from this folder.
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_DLL}"
  SetOutPath "$INSTDIR\licenses"
  File "${LICENSES}\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Glintora.lnk" "$INSTDIR\glintora.exe" "" "$INSTDIR\glintora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glintora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; An upgrade that closed a running Glintora starts the new one again,
  ; quietly in the notification area.
  ${If} $WasRunning == 1
    Exec '"$INSTDIR\glintora.exe" --background'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.CloseRunningGlintora
  ; Entries that point at the program first, its folder last: once the folder
  ; is gone, nothing names a program that is not there.
  Delete "$SMPROGRAMS\Glintora.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; "Start with Windows" would start a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "Glintora"
  Delete "$INSTDIR\glintora.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
