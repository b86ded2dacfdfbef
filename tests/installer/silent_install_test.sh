#!/usr/bin/env bash
# The installer's silent install and uninstall under Wine, in a prefix of its own (a copy of the
# lab's template; the unit tests' prefix is left alone). It sends nothing: no lab is needed.
#
#   tests/installer/silent_install_test.sh INSTALLER.exe PROGRAM.exe VERSION
#
# Checks after the install: the program (the same bytes as PROGRAM.exe), the uninstaller, the
# program's folders, the Start-menu entry and the uninstall key with the version; after the
# uninstall: all of them gone, and the program's run at logon too.
set -euo pipefail
root=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../..
(($# == 3)) || { echo "usage: $0 INSTALLER.exe PROGRAM.exe VERSION" >&2; exit 2; }
installer=$(readlink -f "$1") program=$(readlink -f "$2") version=$3

work=$(mktemp -d /tmp/tolvar-installer-test.XXXXXX)
prefix=$work/prefix
cleanup() { bash "$root/scripts/lab" wine-down "$prefix" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
bash "$root/scripts/lab" wine-prefix "$prefix" >/dev/null
export TOLVAR_WINEPREFIX=$prefix WINEPREFIX=$prefix
wine() { timeout 60 bash "$root/scripts/wine-run" "$@"; }
# Waits for every process of the prefix to end (the uninstaller runs from a copy of itself).
settle() { WINEPREFIX=$prefix timeout 60 "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -w; }

failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
# A registry value's line ("NAME REG_SZ DATA") or, without a name, the key's; status 1 when missing.
reg_query() { wine reg query "$1" ${2:+/v "$2"} 2>/dev/null | tr -d '\r'; }
reg_missing() { ! reg_query "$@" >/dev/null; }

# NSIS takes /D= only unquoted and Wine quotes an argument that holds a space: a folder without one.
folder='C:\Tools\TolvarCenter'
dir="$prefix/drive_c/Tools/TolvarCenter"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvar Center"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvarCenter'
run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

started=$SECONDS
wine "$installer" /S "/D=$folder"
settle
check "the program is installed" cmp -s "$program" "$dir/Tolvar Center.exe"
check "the uninstaller is installed" test -f "$dir/Uninstall.exe"
check "the program's folders exist" test -d "$dir/cfg" -a -d "$dir/Hex"
check "the Start-menu entry exists" test -f "$menu/Tolvar Center.lnk"
check "the uninstall key names the version" grep -q "DisplayVersion.*REG_SZ.*$version" <<<"$(reg_query "$key" DisplayVersion)"
check "the uninstall key holds the uninstaller" grep -qF "$folder\\Uninstall.exe" <<<"$(reg_query "$key" UninstallString)"
echo "install: $((SECONDS - started)) s"

# The program's run at logon and a file of the test program in its folder, as a real use leaves them.
wine reg add "$run" /v TolvarCenter /t REG_SZ /d "\"$folder\\Tolvar Center.exe\"" /f >/dev/null
echo "[QVA]" >"$dir/cfg/QVA.CFG"
started=$SECONDS
wine "$dir/Uninstall.exe" /S
settle
check "the program is removed" test ! -e "$dir/Tolvar Center.exe"
check "the uninstaller is removed" test ! -e "$dir/Uninstall.exe"
check "a file the test program wrote stays" test -f "$dir/cfg/QVA.CFG"
check "the empty folder Hex is removed" test ! -e "$dir/Hex"
check "the Start-menu entry is removed" test ! -e "$menu"
check "the uninstall key is removed" reg_missing "$key"
check "the run at logon is removed" reg_missing "$run" TolvarCenter
echo "uninstall: $((SECONDS - started)) s"

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
