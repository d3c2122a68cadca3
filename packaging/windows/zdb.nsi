; The ZDB client: a product of its own. lib\ holds the client the tools load
; (with every library it loads itself), bin\ zdbadmin with its own copy. The
; installation is registered where the tools look for it. Its uninstaller
; keeps the schema list and the schema databases (the user's data).
!include "${SOURCE}\common.nsh"

Name "ZDB Client"
OutFile "${OUTDIR}\zdb-setup.exe"
InstallDir "C:\win32app\corv\zdb"
!define ZDB_KEY "Software\Corvane\ZDB\05.01"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
!insertmacro UninstallerInit

Section "ZDB"
  SetOutPath "$INSTDIR\lib"
  File "${STAGE}\zdb\lib\*.dll"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\zdb\bin\*.dll"
  File "${STAGE}\zdb\bin\zdbadmin.exe"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${ZDB_KEY}" "Version" "05.01.02.24"
  WriteRegStr HKLM "${ZDB_KEY}" "PathName" "$INSTDIR"
  !insertmacro WriteUninstallEntry "ZDB-05.01" "ZDB Client 05.01" "05.01.02.24" \
      '"$INSTDIR\uninstall.exe"' '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\lib\*.dll"
  RMDir "$INSTDIR\lib"
  Delete "$INSTDIR\bin\*.dll"
  Delete "$INSTDIR\bin\zdbadmin.exe"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${ZDB_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Corvane\ZDB"
  DeleteRegKey /ifempty HKLM "Software\Corvane"
  DeleteRegKey HKLM "${UNINSTALL_ROOT}\ZDB-05.01"
SectionEnd
