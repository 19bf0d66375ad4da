#!/usr/bin/env bash
# The Windows build's tests (make windows-test, part of make test):
#  1. the DLLs and programs checked statically (exports, x86 stdcall returns,
#     imports, version resource);
#  2. x64 under wine64: the library's unit tests, and end to end over a COM
#     port: vexsim on a pty made COM5 of the Wine prefix, a program linked
#     against vexdrv.dll and vexctl.exe --port COM5 --json;
#  3. x86 under wine32 the same, plus the stdcall check at run time: here where
#     this machine's kernel runs i386 programs, else (or with
#     VEXA_X86_IN_GUEST=1) in a guest under Debian's kernel (scripts/guest.sh),
#     which always can. Never skipped: where neither runs, the step fails.
# `windows_test.sh --x86-only` runs step 3 here and nothing else (the guest's
# part). Where step 3 goes to a guest, guest_test.sh wine-hid runs it in its own
# guest beforehand and leaves the key of what it ran in build/guest/x86-passed:
# for the same binaries this script takes that run as step 3 instead of
# booting again (once: the key is used up). `--x86-runs-here` tells whether
# step 3 runs here, `--x86-key` prints the key. Everything runs in a throwaway
# Wine prefix, except in the guest: there the kept 32-bit prefix of
# scripts/wine32_prefix.sh (VEXA_WINE_PREFIX), made once and seen through the
# guest's overlay, so nothing is written to it. Every Wine call is time-bound.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
x64=$root/build/windows-x64
x86=$root/build/windows-x86
vexsim=${VEXSIM:-$root/build/default/sim/vexsim}
limit=300
x86_only=0
[ "${1:-}" = --x86-only ] && x86_only=1
x86_passed=${VEXA_GUEST_CACHE:-$root/build/guest}/x86-passed

# Wine's loaders, named: with wine32 installed /usr/bin/wine starts the 32-bit one.
wine64=/usr/lib/wine/wine64 wine32=/usr/lib/wine/wine
# Whether this kernel runs i386 programs: wine32's loader is one.
runs_i386() { [ -x $wine32 ] && $wine32 --version >/dev/null 2>&1; }
x86_runs_here() { [ "${VEXA_X86_IN_GUEST:-0}" != 1 ] && runs_i386; }
# What step 3 ran: its programs, the simulator, this script and wine32.
x86_key() {
  {
    sha256sum "$x86/vexdrv/vexdrv.dll" "$x86/tools/vexctl/vexctl.exe" "$x86/tests/windows/"*.exe "$vexsim" "$0" |
      cut -d' ' -f1
    dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}
case "${1:-}" in
  --x86-runs-here) x86_runs_here; exit ;;
  --x86-key) x86_key; exit ;;
esac

work=$(mktemp -d /tmp/vexa-windows-test.XXXXXX)
prefix=
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
cleanup() {
  stop_sim
  if [ -n "$prefix" ] && [ -d "$prefix" ]; then
    # Stop this prefix's server and wait for it, so it writes nothing after the
    # removal; -k fails when no server is left, which is what we want anyway.
    WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 60 wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(sed -n 's/^project(vexa .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
if [ $x86_only = 0 ]; then
  echo "== x86: exports, stdcall returns, imports"
  VEXDRV_VERSION=$version OBJDUMP=i686-w64-mingw32-objdump python3 "$root/scripts/windows_x86_check.py" \
    "$x86/vexdrv/vexdrv.dll" "$x86/tools/vexctl/vexctl.exe" "$x86/tests/windows/vexdrv_serial_e2e.exe" ||
    fail "x86 static checks"
  echo "== x64: exports, imports"
  VEXDRV_VERSION=$version OBJDUMP=x86_64-w64-mingw32-objdump python3 "$root/scripts/windows_x86_check.py" --x64 \
    "$x64/vexdrv/vexdrv.dll" "$x64/tools/vexctl/vexctl.exe" "$x64/tests/windows/vexdrv_serial_e2e.exe" ||
    fail "x64 static checks"
fi

prefix=$work/prefix
[ $x86_only = 1 ] && [ -n "${VEXA_WINE_PREFIX:-}" ] && prefix=$VEXA_WINE_PREFIX
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
x86_here=0
if [ $x86_only = 1 ] || x86_runs_here; then
  x86_here=1
fi
if [ $x86_only = 1 ] && [ -n "${VEXA_WINE_PREFIX:-}" ]; then
  echo "== Wine prefix (win32, kept: $prefix)"
  [ -f "$prefix/.vexa-ready" ] || { fail "no prefix at $prefix"; exit 1; }
else
  if [ $x86_only = 1 ] && [ "${WINEARCH:-}" = win32 ]; then
    echo "== Wine prefix (win32)"
  else
    echo "== Wine prefix"
  fi
  loader=$wine64
  [ $x86_only = 1 ] && loader=$wine32
  timeout $limit $loader wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; exit 1; }
fi
# One server for every run, its output in a file: a server a program starts
# inherits that program's output and prints its objects there on exit.
timeout 60 wineserver -w
wineserver -p >"$work/wineserver.log" 2>&1

# vexsim behind COM5 with a fresh reader: a Mifare card, a CPU card, a member who types.
start_sim() {
  stop_sim
  cat >"$work/scenario" <<'SCENARIO'
place mifare1k A1B2C3D4
insert 0 cpu
pin-default 123456 10
SCENARIO
  rm -f "$work/vexsim.log"
  "$vexsim" --link "$work/vexa" --socket "$work/ctl" --scenario "$work/scenario" --no-stdin 2>"$work/vexsim.log" &
  sim_pid=$!
  timeout 60 bash -c "until grep -q 'vexsim: ready' '$work/vexsim.log'; do kill -0 $sim_pid || exit 1; sleep 0.1; done" ||
    { cat "$work/vexsim.log"; fail "vexsim did not start"; exit 1; }
  ln -sfn "$(readlink -f "$work/vexa")" "$WINEPREFIX/dosdevices/com5"
}
control() { printf '%s\n' "$1" | timeout 30 socat - "UNIX-CONNECT:$work/ctl" >/dev/null; }

# One bitness: unit tests, the stdcall check (x86), end to end over COM5.
# Arguments: the build folder, the loader (wine64 or wine), the name shown.
run_arch() {
  local build=$1 launcher=$2 arch=$3 bin=$work/bin-$3
  mkdir -p "$bin"
  cp "$build/vexdrv/vexdrv.dll" "$build/tools/vexctl/vexctl.exe" "$build/tests/windows/vexdrv_unit_tests.exe" \
    "$build/tests/windows/vexdrv_serial_e2e.exe" "$bin/"
  # Through a file: on a tty (a guest's console) Wine draws its console with
  # cursor codes around every character, and a pipe would wait for the
  # services Wine leaves running with it.
  win() {
    local rc=0
    timeout $limit "$launcher" "$@" </dev/null >"$work/out-$arch" 2>&1 || rc=$?
    cat "$work/out-$arch"
    return $rc
  }

  echo "== unit tests ($arch, ${launcher##*/})"
  (cd "$bin" && win ./vexdrv_unit_tests.exe --gtest_brief=1) || fail "$arch unit tests"
  if [ "$arch" = x86 ]; then
    # x86 only: x64 has one calling convention.
    echo "== stdcall at run time ($arch)"
    if cp "$build/tests/windows/vexdrv_stdcall_check.exe" "$bin/"; then
      (cd "$bin" && win ./vexdrv_stdcall_check.exe --gtest_brief=1) || fail "$arch stdcall check"
    else
      fail "$arch stdcall check: not built"
    fi
  fi

  echo "== end to end over COM5 ($arch)"
  start_sim
  (cd "$bin" && VEXA_COM_PORT=COM5 win ./vexdrv_serial_e2e.exe --gtest_brief=1) || fail "$arch serial end to end"

  # vexctl.exe: "exit status|expected text|arguments..."; control lines for vexsim start with '>'.
  vexctl_case() {
    local want_exit=$1 want_text=$2
    shift 2
    local out got
    out=$(cd "$bin" && win ./vexctl.exe --port COM5 --json "$@" 2>&1) && got=0 || got=$?
    out=${out//$'\r'/}
    if [ "$got" != "$want_exit" ] || [[ "$out" != *"$want_text"* ]]; then
      fail "$arch vexctl.exe $* -> exit $got (want $want_exit): $out"
    else
      echo "ok   $arch vexctl.exe $*"
    fi
  }
  local ok='"ok":true,"exit":0,"status":0'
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
  local trace=$WINEPREFIX/drive_c/vexdrv-$arch.trace
  (cd "$bin" && VEXDRV_TRACE="C:\\vexdrv-$arch.trace" win ./vexctl.exe --port COM5 version >/dev/null 2>&1) ||
    fail "$arch traced version"
  if grep -q ' > serial:4:COM5 02 00 03 00 01 00 01 03' "$trace" 2>/dev/null && grep -q ' < serial:4:COM5 02 ' "$trace"; then
    echo "ok   $arch VEXDRV_TRACE"
  else
    fail "$arch VEXDRV_TRACE: $(cat "$trace" 2>&1)"
  fi
  control "take"
  vexctl_case 4 '"reader_status":"0101"' mifare read 4
  vexctl_case 8 '"status_name":"TIMED_OUT"' wait --rf --timeout 1
  out=$(cd "$bin" && win ./vexctl.exe --port COM9 --json version 2>&1) && got=0 || got=$?
  [ "$got" = 3 ] && [[ "$out" == *'"exit":3'* ]] && echo "ok   $arch vexctl.exe --port COM9 version (no reader)" ||
    fail "$arch vexctl.exe --port COM9 version -> exit $got: $out"
  stop_sim
}

if [ $x86_only = 0 ]; then
  run_arch "$x64" $wine64 x64
fi
if [ $x86_here = 1 ]; then
  run_arch "$x86" $wine32 x86
else
  if [ "${VEXA_X86_IN_GUEST:-0}" = 1 ]; then
    why="VEXA_X86_IN_GUEST=1"
  else
    why="this kernel runs no i386 programs"
  fi
  echo "== x86 in a guest under Debian's kernel ($why)"
  key=$(x86_key)
  # The kept 32-bit prefix (a 64-bit one outgrows the guest's tmpfs), made
  # here where this kernel runs wine32, else once in a guest.
  if [ -f "$x86_passed" ] && [ "$(cat "$x86_passed")" = "$key" ]; then
    rm -f "$x86_passed"
    echo "ok   x86 under wine32: passed in the guest of guest_test.sh wine-hid, same programs (key ${key:0:12})"
  elif x86_prefix=$("$root/scripts/wine32_prefix.sh"); then
    VEXA_WINE_PREFIX=$x86_prefix WINEARCH=win32 "$root/scripts/guest.sh" -- bash "$0" --x86-only ||
      fail "x86 in the guest"
  else
    fail "x86 in the guest: no 32-bit Wine prefix"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "windows tests: $failures failed"
  exit 1
fi
echo "windows tests: all passed"
