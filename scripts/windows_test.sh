#!/usr/bin/env bash
# The Windows build's tests (make windows-test, part of make test):
#  1. the x86 DLL and programs checked statically (exports, stdcall returns, imports,
#     version resource), the x64 ones for exports and imports;
#  2. the library's unit tests, built for x64, under wine64;
#  3. end to end over a COM port: vexsim on a pty made COM5 of the Wine prefix,
#     a program linked against vexdrv.dll and vexctl.exe --port COM5 --json.
# Everything runs in a throwaway Wine prefix; every Wine call is time-bound.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
x64=$root/build/windows-x64
x86=$root/build/windows-x86
vexsim=${VEXSIM:-$root/build/default/sim/vexsim}
limit=300

work=$(mktemp -d /tmp/vexa-windows-test.XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if [ -d "$work/prefix" ]; then
    # Stop this prefix's server and wait for it, so it writes nothing after the removal.
    WINEPREFIX=$work/prefix timeout 60 wineserver -k 2>/dev/null
    WINEPREFIX=$work/prefix timeout 60 wineserver -w 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== x86: exports, stdcall returns, imports"
version=$(sed -n 's/^project(vexa .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
VEXDRV_VERSION=$version OBJDUMP=i686-w64-mingw32-objdump python3 "$root/scripts/windows_x86_check.py" \
  "$x86/vexdrv/vexdrv.dll" "$x86/tools/vexctl/vexctl.exe" "$x86/tests/windows/vexdrv_serial_e2e.exe" ||
  fail "x86 static checks"
echo "== x64: exports, imports"
VEXDRV_VERSION=$version OBJDUMP=x86_64-w64-mingw32-objdump python3 "$root/scripts/windows_x86_check.py" --x64 \
  "$x64/vexdrv/vexdrv.dll" "$x64/tools/vexctl/vexctl.exe" "$x64/tests/windows/vexdrv_serial_e2e.exe" ||
  fail "x64 static checks"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
echo "== Wine prefix"
timeout $limit wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; exit 1; }

bin=$work/bin
mkdir -p "$bin"
cp "$x64/vexdrv/vexdrv.dll" "$x64/tools/vexctl/vexctl.exe" "$x64/tests/windows/vexdrv_unit_tests.exe" \
  "$x64/tests/windows/vexdrv_serial_e2e.exe" "$bin/"
win() { timeout $limit wine "$@"; }

echo "== unit tests (x64, wine64)"
(cd "$bin" && win ./vexdrv_unit_tests.exe --gtest_brief=1) || fail "unit tests"

echo "== end to end over COM5"
cat >"$work/scenario" <<'SCENARIO'
place mifare1k A1B2C3D4
insert 0 cpu
pin-default 123456 10
SCENARIO
"$vexsim" --link "$work/vexa" --socket "$work/ctl" --scenario "$work/scenario" --no-stdin 2>"$work/vexsim.log" &
sim_pid=$!
timeout 60 bash -c "until grep -q 'vexsim: ready' '$work/vexsim.log'; do kill -0 $sim_pid || exit 1; sleep 0.1; done" ||
  { cat "$work/vexsim.log"; fail "vexsim did not start"; exit 1; }
ln -sfn "$(readlink -f "$work/vexa")" "$WINEPREFIX/dosdevices/com5"

(cd "$bin" && VEXA_COM_PORT=COM5 win ./vexdrv_serial_e2e.exe --gtest_brief=1) || fail "serial end to end"

# vexctl.exe: "exit status|expected text|arguments..."; control lines for vexsim start with '>'.
vexctl_case() {
  local want_exit=$1 want_text=$2
  shift 2
  local out got
  out=$(cd "$bin" && win ./vexctl.exe --port COM5 --json "$@" 2>&1) && got=0 || got=$?
  out=${out//$'\r'/}
  if [ "$got" != "$want_exit" ] || [[ "$out" != *"$want_text"* ]]; then
    fail "vexctl.exe $* -> exit $got (want $want_exit): $out"
  else
    echo "ok   vexctl.exe $*"
  fi
}
control() { printf '%s\n' "$1" | timeout 30 socat - "UNIX-CONNECT:$work/ctl" >/dev/null; }

ok='"ok":true,"exit":0,"status":0'
vexctl_case 0 "$ok" version
vexctl_case 0 '"uid":"A1B2C3D4"' mifare card
vexctl_case 0 "$ok" mifare write 4 00112233445566778899AABBCCDDEEFF
vexctl_case 0 '"data":"00112233445566778899AABBCCDDEEFF"' mifare read 4
vexctl_case 5 '"reader_status":"0104"' mifare read 4 --key A0A1A2A3A4A5
vexctl_case 0 '"pin":"123456"' pin
vexctl_case 0 '"sw":"9000"' apdu 0084000008
vexctl_case 5 '"status_name":"SW_MISMATCH"' apdu --expect-sw 9000 00840000
vexctl_case 0 '"event":"placed","field_card":true,"uid":"A1B2C3D4"' wait --rf --timeout 30
# The frame trace, as on Linux: one line per frame sent and received.
(cd "$bin" && VEXDRV_TRACE='C:\vexdrv.trace' win ./vexctl.exe --port COM5 version >/dev/null 2>&1) || fail "traced version"
trace=$WINEPREFIX/drive_c/vexdrv.trace
if grep -q ' > serial:4:COM5 02 00 03 00 01 00 01 03' "$trace" 2>/dev/null && grep -q ' < serial:4:COM5 02 ' "$trace"; then
  echo "ok   VEXDRV_TRACE"
else
  fail "VEXDRV_TRACE: $(cat "$trace" 2>&1)"
fi
control "take"
vexctl_case 4 '"reader_status":"0101"' mifare read 4
vexctl_case 8 '"status_name":"TIMED_OUT"' wait --rf --timeout 1
out=$(cd "$bin" && win ./vexctl.exe --port COM9 --json version 2>&1) && got=0 || got=$?
[ "$got" = 3 ] && [[ "$out" == *'"exit":3'* ]] && echo "ok   vexctl.exe --port COM9 version (no reader)" ||
  fail "vexctl.exe --port COM9 version -> exit $got: $out"

if [ "$failures" -ne 0 ]; then
  echo "windows tests: $failures failed"
  exit 1
fi
echo "windows tests: all passed"
