; The message-file service: a product of its own. i9xmsg2.dll goes into the
; product directory and, since the tools bind it when they start, into the
; system directory as well; its uninstaller removes both.
!include "${SOURCE}\common.nsh"

Name "XMSG Message-File Service"
OutFile "${OUTDIR}\xmsg-setup.exe"
InstallDir "C:\win32app\corv\xmsg"
!define XMSG_KEY "Software\Corvane\XMSG\02.00"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
!insertmacro UninstallerInit

Section "XMSG"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\xmsg\bin\i9xmsg2.dll"
  SetOutPath "$SYSDIR"
  File "${STAGE}\xmsg\bin\i9xmsg2.dll"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${XMSG_KEY}" "Version" "02.00.00.00"
  WriteRegStr HKLM "${XMSG_KEY}" "PathName" "$INSTDIR"
  !insertmacro WriteUninstallEntry "XMSG" "XMSG Message-File Service" "02.00" \
      '"$INSTDIR\uninstall.exe"' '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  Delete "$SYSDIR\i9xmsg2.dll"
  Delete "$INSTDIR\bin\i9xmsg2.dll"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${XMSG_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Corvane\XMSG"
  DeleteRegKey /ifempty HKLM "Software\Corvane"
  DeleteRegKey HKLM "${UNINSTALL_ROOT}\XMSG"
SectionEnd
