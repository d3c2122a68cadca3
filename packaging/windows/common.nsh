; What the three installers share. Built by makensis with
;   -DSTAGE=<cmake --install tree> -DOUTDIR=<where the installer goes> -DSOURCE=<this folder>
; Every installer is a 64-bit program that needs administrator rights, runs
; silently with /S and takes its directory with /D=dir (the last option).
Target amd64-unicode
RequestExecutionLevel admin
ManifestSupportedOS all
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

!ifndef STAGE
  !error "STAGE (the staged installation tree) is not defined"
!endif
!ifndef OUTDIR
  !error "OUTDIR is not defined"
!endif

!define UNINSTALL_ROOT "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"

; WriteUninstallEntry KEY NAME VERSION COMMAND QUIET_COMMAND
!macro WriteUninstallEntry KEY NAME VERSION COMMAND QUIET
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "UninstallString" `${COMMAND}`
  WriteRegStr HKLM "${UNINSTALL_ROOT}\${KEY}" "QuietUninstallString" `${QUIET}`
  WriteRegDWORD HKLM "${UNINSTALL_ROOT}\${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_ROOT}\${KEY}" "NoRepair" 1
!macroend

Function .onInit
  SetRegView 64
FunctionEnd

; Included by the installers that write an uninstaller of their own.
!macro UninstallerInit
  Function un.onInit
    SetRegView 64
  FunctionEnd
!macroend
