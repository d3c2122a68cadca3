; The product: TESSERA data-capture tools, laid out as the remover removes
; them (its standalone list). Installs
;   - in the chosen directory: bin\ (programs), config\ (message files, tav.prd,
;     bulkload.col), examples\ (a sample job and its setup file), seed\ (a seed
;     design file), help\ (the documentation pages), the empty tbl\,
;     lmaptemp\, lmapusr\, glyphusr\, and the
;     listed files README.TXT, MANIFEST.TXT, PROD.INI, lotmap.bat, the icons
;     and install.log;
;   - remover.exe and remover.dll in the Windows directory;
;   - InstallMode and PathName under HKLM\SOFTWARE\Corvane\LOTMAP\01.00;
;   - the program group "Lotmap": the command prompt (lotmap.bat: the tools and
;     the registered ZDB client's zdbadmin on PATH), the documentation, the
;     read-me and the remover;
;   - when a CAD host is registered: the product's lines in its
;     config\mslocal.cfg and, when the host has a config\appl folder, its
;     config\appl\lotmap.cfg (no folder is made in the host);
;   - the uninstall entry LOTMAP, which runs the remover.
; It writes nothing else. The ZDB client and the message-file service are
; products of their own (zdb-setup.exe, xmsg-setup.exe).
!include "${SOURCE}\common.nsh"
!include "LogicLib.nsh"

Name "Lotmap"
Caption "Lotmap 01.00 Setup"
OutFile "${OUTDIR}\lotmap-setup.exe"
InstallDir "C:\win32app\corv\tessera"
!define PRODUCT_KEY "SOFTWARE\Corvane\LOTMAP\01.00"
!define GROUP "Lotmap"

Page directory
Page instfiles
; The last page says where the tools are run from.
CompletedText "Done. Run the tools from Start > Lotmap > Lotmap command prompt."

; Blanks in the directory would split the values of the sample's setup file
; and of project paths, which may not hold them.
Function .onVerifyInstDir
  Push $INSTDIR
  Call HasBlank
  Pop $0
  ${If} $0 == 1
    Abort
  ${EndIf}
FunctionEnd

; HasBlank: pops a text, pushes 1 when it holds a blank, else 0.
Function HasBlank
  Exch $0
  Push $1
  Push $2
  StrCpy $2 0
  ${Do}
    StrCpy $1 $0 1 $2
    ${If} $1 == ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    ${If} $1 == " "
      StrCpy $0 1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; HostPath: pops a key under HKLM, pushes the PathName of its last subkey
; ("" when it has none).
Function HostPath
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $2 0
  StrCpy $3 ""
  ${Do}
    EnumRegKey $1 HKLM $0 $2
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    StrCpy $3 $1
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $3 != ""
    ReadRegStr $3 HKLM "$0\$3" "PathName"
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; CadHostDir: pushes the registered CAD host's directory, or "" when none is
; registered: the PathName of the last subkey of SOFTWARE\Bentley\MicroStation
; (else of SOFTWARE\Corvane\MicroStation), its last component cut off when the
; path holds a "." (it names the program) - as the remover finds it.
Function CadHostDir
  Push $3
  Push $0
  Push $1
  Push $2
  Push "SOFTWARE\Bentley\MicroStation"
  Call HostPath
  Pop $3
  ${If} $3 == ""
    Push "SOFTWARE\Corvane\MicroStation"
    Call HostPath
    Pop $3
  ${EndIf}
  StrCpy $0 0
  StrCpy $2 ""
  ${Do}
    StrCpy $1 $3 1 $0
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    ${If} $1 == "."
      StrCpy $2 "dot"
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  ${If} $2 == "dot"
    ${Do}
      IntOp $0 $0 - 1
      ${If} $0 < 0
        ${Break}
      ${EndIf}
      StrCpy $1 $3 1 $0
      ${If} $1 == "\"
        StrCpy $3 $3 $0
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
  Exch $3
FunctionEnd

Section "Lotmap"
  Push $INSTDIR
  Call HasBlank
  Pop $0
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONSTOP "The installation directory may not contain blanks:$\r$\n$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\tessera\bin\*.exe"
  File "${STAGE}\tessera\bin\*.dll"

  SetOutPath "$INSTDIR\config"
  File "${STAGE}\tessera\config\tav_msg.msg"
  File "${STAGE}\tessera\config\tavdpmsg.msg"
  File "${STAGE}\tessera\config\bulkload.col"
  ; The product definitions, naming this installation.
  FileOpen $0 "$INSTDIR\config\tav.prd" w
  !include "${TAVPRD_NSH}"
  FileClose $0

  SetOutPath "$INSTDIR\examples"
  File "${STAGE}\tessera\examples\sample.dgn"
  File "${STAGE}\tessera\examples\sample.tbl"
  File "${STAGE}\tessera\examples\sample.att"
  File "${STAGE}\tessera\examples\sample.ptr"
  ; The sample's setup file: design file, feature table, attribute file, seed,
  ; schema, project directory, TESSERA directory. Projects live outside the
  ; product directory (its folders go with the product when it is removed):
  ; in \lotmap-projects on the product's drive, LOTMAP_PROJECTS at the prompt.
  StrCpy $2 $INSTDIR 2
  FileOpen $0 "$INSTDIR\examples\job.txt" w
  FileWrite $0 "$INSTDIR\examples\sample.dgn$\r$\n"
  FileWrite $0 "$INSTDIR\examples\sample.tbl$\r$\n"
  FileWrite $0 "$INSTDIR\examples\sample.att$\r$\n"
  FileWrite $0 "$INSTDIR\seed\seed.dgn$\r$\n"
  FileWrite $0 "sample$\r$\n"
  FileWrite $0 "$2\lotmap-projects\sample$\r$\n"
  FileWrite $0 "$INSTDIR$\r$\n"
  FileClose $0

  SetOutPath "$INSTDIR\seed"
  File "${STAGE}\tessera\seed\seed.dgn"
  SetOutPath "$INSTDIR\help"
  File "${STAGE}\tessera\help\*.md"
  CreateDirectory "$INSTDIR\tbl"
  CreateDirectory "$INSTDIR\lmaptemp"
  CreateDirectory "$INSTDIR\lmapusr"
  CreateDirectory "$INSTDIR\glyphusr"

  SetOutPath "$INSTDIR"
  File "${SOURCE}\README.TXT"
  File "${SOURCE}\MANIFEST.TXT"
  File "${SOURCE}\lotmap.bat"
  File "/oname=lotmap.ico" "${ICON}"
  File "/oname=bulkload.ico" "${ICON}"
  File "/oname=tblx2tav.ico" "${ICON}"
  File "/oname=tav2tblx.ico" "${ICON}"
  WriteINIStr "$INSTDIR\PROD.INI" "Product" "Name" "Lotmap"
  WriteINIStr "$INSTDIR\PROD.INI" "Product" "Version" "01.00"
  WriteINIStr "$INSTDIR\PROD.INI" "Product" "InstallMode" "Standalone"
  WriteINIStr "$INSTDIR\PROD.INI" "Product" "PathName" "$INSTDIR"
  FlushINI "$INSTDIR\PROD.INI"

  ; The remover and its texts.
  SetOutPath "$WINDIR"
  File "${STAGE}\windows\remover.exe"
  File "${STAGE}\windows\remover.dll"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallMode" "Standalone"
  WriteRegStr HKLM "${PRODUCT_KEY}" "PathName" "$INSTDIR"

  CreateDirectory "$SMPROGRAMS\${GROUP}"
  CreateShortcut "$SMPROGRAMS\${GROUP}\Lotmap command prompt.lnk" "$SYSDIR\cmd.exe" \
      '/k "$INSTDIR\lotmap.bat"' "$INSTDIR\lotmap.ico"
  CreateShortcut "$SMPROGRAMS\${GROUP}\Documentation.lnk" "$INSTDIR\help"
  CreateShortcut "$SMPROGRAMS\${GROUP}\Read me.lnk" "$INSTDIR\README.TXT"
  CreateShortcut "$SMPROGRAMS\${GROUP}\Remove Lotmap.lnk" "$WINDIR\remover.exe"

  ; The CAD host's configuration: every line names the product, so the
  ; remover takes each one out again.
  Call CadHostDir
  Pop $1
  StrCpy $3 "none"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\*.*"
    ; The application file goes into the host's config\appl only when the
    ; host has that folder: a folder made here would outlive the product.
    StrCpy $4 0
    ${If} ${FileExists} "$1\config\appl\*.*"
      StrCpy $4 1
      FileOpen $0 "$1\config\appl\lotmap.cfg" w
      FileWrite $0 "# Lotmap 01.00 application configuration$\r$\n"
      FileWrite $0 "LOTMAP_SEED = $$(LOTMAP_DIR)seed\seed.dgn$\r$\n"
      FileWrite $0 "LOTMAP_EXAMPLES = $$(LOTMAP_DIR)examples\$\r$\n"
      FileClose $0
    ${EndIf}
    FileOpen $0 "$1\config\mslocal.cfg" a
    ; A last line without its line end gets one, so no line of the
    ; user's is joined to the product's.
    FileSeek $0 0 END $2
    ${If} $2 > 0
      FileSeek $0 -1 END
      FileReadByte $0 $2
      FileSeek $0 0 END
      ${If} $2 != 10
        FileWrite $0 "$\r$\n"
      ${EndIf}
    ${EndIf}
    FileWrite $0 "# Lotmap 01.00 (these lines are removed with the product)$\r$\n"
    FileWrite $0 "LOTMAP_DIR = $INSTDIR\$\r$\n"
    FileWrite $0 "LOTMAP_BIN = $$(LOTMAP_DIR)bin\$\r$\n"
    FileWrite $0 "MS_DLMPATH < $$(LOTMAP_BIN)$\r$\n"
    ${If} $4 == 1
      FileWrite $0 "%include $$(_USTN_CONFIGURATION)appl/lotmap.cfg$\r$\n"
    ${Else}
      FileWrite $0 "LOTMAP_SEED = $$(LOTMAP_DIR)seed\seed.dgn$\r$\n"
      FileWrite $0 "LOTMAP_EXAMPLES = $$(LOTMAP_DIR)examples\$\r$\n"
    ${EndIf}
    FileClose $0
    StrCpy $3 "$1"
  ${EndIf}

  !insertmacro WriteUninstallEntry "LOTMAP" "Lotmap 01.00" "01.00" '"$WINDIR\remover.exe"' '"$WINDIR\remover.exe" -s'

  FileOpen $0 "$INSTDIR\install.log" w
  FileWrite $0 "Lotmap 01.00 installed$\r$\n"
  FileWrite $0 "directory        $INSTDIR$\r$\n"
  FileWrite $0 "remover          $WINDIR\remover.exe, $WINDIR\remover.dll$\r$\n"
  FileWrite $0 "registry         HKEY_LOCAL_MACHINE\${PRODUCT_KEY}$\r$\n"
  FileWrite $0 "uninstall entry  HKEY_LOCAL_MACHINE\${UNINSTALL_ROOT}\LOTMAP$\r$\n"
  FileWrite $0 "program group    $SMPROGRAMS\${GROUP}$\r$\n"
  FileWrite $0 "CAD host         $3$\r$\n"
  FileClose $0
SectionEnd
