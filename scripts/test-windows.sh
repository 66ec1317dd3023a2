#!/usr/bin/env bash
# Builds kerv32.exe for 32- and 64-bit Windows with MinGW-w64, runs the unit
# tests of the 64-bit build under Wine, then the end-to-end tests meant for
# kerv32.exe against the 64-bit one: kerv32_exe_tests, the Linux program
# that holds only them (the tests both platforms share and the Windows
# ones, on a real Wine console among them; tests/CMakeLists.txt names its
# files). Of the 32-bit build only the program is compiled: this machine
# runs no 32-bit code. Some tests run again in a Japanese locale made under
# build/, where Wine's ANSI code page is 932 (needs localedef, from Debian's
# locales).
# Needs the Linux Debug build of the tests (cmake --workflow --preset debug).
# Wine runs in a prefix of its own under build/, whose server is stopped at
# the end; no other prefix is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/wine"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT

cmake --workflow --preset windows-x86

# Wine, set up so that each test's process starts in a tenth of a second and
# no Wine service holds a test's pipes open: make the prefix (one program,
# whose server then ends), start a server that stays, and start the services
# under it through one more program, detached. (wineboot --init would update
# a prefix that exists already, restarting its services during the tests.)
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

cmake --workflow --preset windows-x64

# A Japanese locale of our own: Wine takes its code pages from it (932 for
# both). The unit tests of the Win32 layer run in it once more, and check
# that the code page really is 932; the end-to-end tests use it where they
# are told where it is.
locales="$PWD/build/locale"
if [ ! -s "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locales"
  localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" || [ -s "$locales/ja_JP.UTF-8/LC_CTYPE" ]
fi
japanese_log=$(mktemp)
japanese=0
LOCPATH="$locales" LC_ALL=ja_JP.UTF-8 KERV32_EXPECT_ACP=932 cmake/wine-run.sh \
  build/windows-x64/tests/kerv32_tests.exe --gtest_filter='Win32*' >"$japanese_log" 2>&1 || japanese=$?
grep -E '^\[ +(PASSED|FAILED) +\]|Failure' "$japanese_log" | sed 's/^/code page 932: /' || true
rm -f "$japanese_log"

log=$(mktemp)
status=$japanese
KERV32_WINE_PROGRAM="$PWD/build/windows-x64/kerv32.exe" KERV32_JA_LOCPATH="$locales" build/debug/tests/kerv32_exe_tests \
  >"$log" 2>&1 || status=$?
grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure' "$log" || true
# Each failed test's whole output, for the values it found.
awk '/^\[ RUN +\]/ { block = "" } { block = block $0 "\n" } /^\[ +FAILED +\] [^ ]+ \(/ { printf "%s", block }' "$log"
count() { sed -n "s/^\[  $1  \] \([0-9]*\) tests\?[.,].*/\1/p" "$log" | head -n 1; }
passed=$(count PASSED); failed=$(count FAILED); skipped=$(count SKIPPED)
rm -f "$log"
echo "windows: ${passed:-0} passed, ${failed:-0} failed, ${skipped:-0} skipped"
if [ "$status" -ne 0 ] || [ "${passed:-0}" -eq 0 ]; then exit 1; fi
