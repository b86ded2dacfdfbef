; The Windows installer: "Tolvar Center.exe" into a folder the user picks, a Start-menu entry and
; an uninstaller registered with Windows. Built by the CMake target `installer`, which defines
;   VERSION  the program's version (CMake's project version)
;   EXE      the path of "Tolvar Center.exe"
;   OUTFILE  the installer to write
;   ICON     (optional) the program's icon, also the installer's
; Npcap is not ours to ship: the installer looks for it and says where to get it when missing.
; Silent runs: Setup.exe /S /D=C:\Folder and Uninstall.exe /S.

Unicode true
Target amd64-unicode
!ifndef VERSION | EXE | OUTFILE
  !error "define VERSION, EXE and OUTFILE (the CMake target installer does)"
!endif

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Tolvar Center"
!define EXE_NAME "Tolvar Center.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvarCenter"
!define RUN_VALUE "TolvarCenter"
!define NPCAP_URL "https://npcap.com"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; The Start-menu entry is for every user and the uninstall key lives in HKLM.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" ""

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; A 64-bit program: the 64-bit registry view and Program Files.
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Capture needs Npcap (its wpcap.dll in System32\Npcap). Without it the program still starts and
; says what is missing, so the install goes on; the user is told where to get it.
Function CheckNpcap
  ClearErrors
  EnumRegKey $0 HKLM "SOFTWARE\Npcap" 0
  IfErrors 0 found
  IfFileExists "$SYSDIR\Npcap\wpcap.dll" found
  DetailPrint "Npcap was not found: capture needs it (${NPCAP_URL})."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} captures the testers' traffic through Npcap, \
which is not installed on this computer.$\r$\n$\r$\nInstall Npcap from ${NPCAP_URL} \
(the default options suffice); ${PRODUCT} can be installed now and finds Npcap once it is there." /SD IDOK
  Return
found:
  DetailPrint "Npcap found."
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE}"
  ; The program's own folders beside it: its configuration (cfg\) and the tester software (Hex\).
  CreateDirectory "$INSTDIR\cfg"
  CreateDirectory "$INSTDIR\Hex"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${EXE_NAME}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE_NAME}$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckNpcap
SectionEnd

Section "Uninstall"
  ; The run at logon goes with the program (it writes it for the machine, in both registry views).
  DeleteRegValue HKLM "Software\Microsoft\Windows\CurrentVersion\Run" "${RUN_VALUE}"
  DeleteRegValue HKLM "Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Run" "${RUN_VALUE}"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${RUN_VALUE}"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\cfg\TolvarCenterCFG.ini"
  ; What the test program or the user put there (QVA.CFG, the tester software) stays.
  RMDir "$INSTDIR\cfg"
  RMDir "$INSTDIR\Hex"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
