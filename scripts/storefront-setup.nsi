; The Windows setup program: a per-user install with no elevation, a Start menu link, an entry in the
; list of installed apps and an uninstaller. Built by scripts/make-setup.sh, which passes
;   VERSION_NSH  the version include that CMake wrote from project() (VERSION x.y.z, VERSION_QUAD x.y.z.0)
;   ROOT         the source root (for the icon and the signing script)
;   SIGN         when defined, the uninstaller is signed (scripts/sign-windows.sh) before it is packed
;   FILES        an include that installs the files that ship (macro InstallFiles) and removes
;                exactly those (macro RemoveFiles)
;   LICENSE_PAGE when defined, the seller's licence (UTF-8 text with its mark, or RTF), shown for
;                the buyer to accept before anything is installed
;   OUTFILE      the setup program to write
Unicode true
; The program is 64-bit only, and so is Debian's Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true

!define PRODUCT "Morvane Plandrix"
!define PUBLISHER "Morvane"
!define EXE "storefront.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The shortcut the program itself makes on the desktop at its first start.
!define DESKTOP_LINK "${PRODUCT}.lnk"
; The third-party notices that ship, and the Start menu's second link, to them.
!define NOTICES "THIRD-PARTY-NOTICES.txt"
!define NOTICES_LINK "${PRODUCT} 第三方软件许可.lnk"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"
!include "${VERSION_NSH}"

!ifdef SIGN
; The uninstaller is made while compiling and packed into the setup; it is signed before that, so the
; file that WriteUninstaller puts on the buyer's disk carries the signature.
!uninstfinalize 'bash "${ROOT}/scripts/sign-windows.sh" sign "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The user's own programs folder (FOLDERID_UserProgramFiles); an earlier install keeps its place.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER} ${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION_QUAD}"

!define MUI_ICON "${ROOT}/resources/storefront.ico"
!define MUI_UNICON "${ROOT}/resources/storefront.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_WELCOME
!ifdef LICENSE_PAGE
; The buyer ticks the box to go on; a silent install (/S) takes the licence as accepted.
!define MUI_LICENSEPAGE_CHECKBOX
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
; The program's own face, on every Windows since Vista; the language's default, SimSun, is missing
; from many systems and from Wine.
SetFont /LANG=${LANG_SIMPCHINESE} "Microsoft YaHei" 9

; While the program runs, Windows keeps its executable from being written or deleted: the user is
; asked to close it first, and a silent run gives up rather than leave half a program behind.
LangString RunningText ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。请先关闭它，再点击“重试”。"
!macro WaitUntilClosed
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        ${Do}
            ClearErrors
            FileOpen $0 "$INSTDIR\${EXE}" a
            ${IfNot} ${Errors}
                FileClose $0
                ${Break}
            ${EndIf}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RunningText)" /SD IDCANCEL IDRETRY +2
            Abort
        ${Loop}
    ${EndIf}
!macroend

Section "${PRODUCT}"
    SetShellVarContext current
    !insertmacro WaitUntilClosed
    ; An earlier install elsewhere goes first, through its own uninstaller, so that one copy stays.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
        ExecWait '"$0\${UNINSTALLER}" /S _?=$0'
        Delete "$0\${UNINSTALLER}"
        RMDir "$0"
    ${EndIf}

    ; Over an earlier install in the same place: its files are replaced, whatever their version.
    !insertmacro RemoveFiles
    !insertmacro InstallFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; Started from the program's folder, as the zip's users start it.
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
    CreateShortCut "$SMPROGRAMS\${NOTICES_LINK}" "$INSTDIR\${NOTICES}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; un.LinkTarget: pops a shell link's path and pushes the path it points at, "" if it cannot be read.
; Through the shell's IShellLinkW, as Explorer reads it; NSIS itself can only write links.
!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010B-0000-0000-C000-000000000046}"
Function un.LinkTarget
    Exch $0 ; the link
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 ""
    System::Call 'ole32::CoInitialize(p 0)'
    System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i 1, g "${IID_IShellLinkW}", *p .r1) i .r3'
    ${If} $3 = 0
        ; IUnknown::QueryInterface, IPersistFile::Load, IShellLinkW::GetPath (SLGP_RAWPATH), Release.
        System::Call '$1->0(g "${IID_IPersistFile}", *p .r2) i .r3'
        ${If} $3 = 0
            System::Call '$2->5(w r0, i 0) i .r3'
            ${If} $3 = 0
                System::Call '$1->3(w .r4, i ${NSIS_MAX_STRLEN}, p 0, i 4) i .r3'
                ${IfNot} $3 = 0
                    StrCpy $4 ""
                ${EndIf}
            ${EndIf}
            System::Call '$2->2()'
        ${EndIf}
        System::Call '$1->2()'
    ${EndIf}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; un.LongPath: pops a path and pushes its long form, or the path itself if it does not exist.
Function un.LongPath
    Exch $0
    Push $1
    Push $2
    System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
    ${If} $2 > 0
        StrCpy $0 $1
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    !insertmacro WaitUntilClosed
    ; The desktop link goes only if it leads to this copy of the program: a link the user pointed
    ; elsewhere, or one of another copy, stays. Asked while the program's file still exists.
    ${If} ${FileExists} "$DESKTOP\${DESKTOP_LINK}"
        Push "$DESKTOP\${DESKTOP_LINK}"
        Call un.LinkTarget
        Call un.LongPath
        Pop $0
        Push "$INSTDIR\${EXE}"
        Call un.LongPath
        Pop $1
        ${If} $0 != ""
        ${AndIf} $0 == $1
            Delete "$DESKTOP\${DESKTOP_LINK}"
        ${EndIf}
    ${EndIf}

    !insertmacro RemoveFiles
    Delete "$INSTDIR\${UNINSTALLER}"
    ; Not /r: anything the user put there stays, and so does the folder then.
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${NOTICES_LINK}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The log files in %LOCALAPPDATA%\storefront are the user's, for support, and stay.
SectionEnd
