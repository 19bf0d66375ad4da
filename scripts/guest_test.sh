#!/usr/bin/env bash
# The tests that need a real Linux kernel of their own (make guest-test, part of
# make test), each in a fresh guest booted by scripts/guest.sh:
#   usb      the USB channel on the kernel's HID stack: uhid + hid-generic +
#            hidraw with udev and the package's rule, link_uhid_test, vexctl
#            --port usb as a member of the reader group, and the service's
#            end-to-end tests with the reader on USB;
#   serial   an FTDI USB serial adapter (qemu usb-serial, the kernel's ftdi_sio)
#            wired to vexsim's pty on the host: vexctl over /dev/ttyUSB0, and
#            the adapter pulled out (qemu monitor device_del) inside an exchange;
#   wine-hid the x86 vexdrv.dll's SetupAPI/HID channel under wine32, through
#            Wine's HID bus (winebus on hidraw) to vexsim --uhid: vexctl.exe
#            --port usb; where windows_test.sh would run its x86 steps in a
#            guest, they run here too, and it is told so (one boot less);
#   suite    the integration tests (links, ptys, sockets, signals, processes)
#            under the guest's scheduler.
# scripts/guest_test.sh [STEP...] runs the named steps (default all); each
# step's time is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
guest=$root/scripts/guest.sh

# Inside the guest: `guest_test.sh --in-guest STEP`.
if [ "${1:-}" = --in-guest ]; then
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  ok() { echo "ok   $*"; }
  case $2 in
    usb)
      modprobe uhid
      modprobe hid_generic
      # The package's rule and group, as on a desk.
      cp "$build/packaging/70-vexa-reader.rules" /etc/udev/rules.d/
      getent group vexa-reader >/dev/null || groupadd -r vexa-reader
      id desk >/dev/null 2>&1 || useradd -M -N -g users desk
      usermod -a -G vexa-reader desk
      udevadm control --reload
      cd "$build"
      VEXA_UHID_TEST=1 ctest --test-dir "$build" -R '^link_uhid_test$' --output-on-failure || fail "link_uhid_test"
      work=$(mktemp -d)
      sim/vexsim --uhid vexa-guest-desk --socket "$work/ctl" --no-stdin 2>"$work/vexsim.err" &
      sim=$!
      udevadm settle
      node=$(grep -l 'HID_UNIQ=vexa-guest-desk' /sys/class/hidraw/*/device/uevent | head -1 | cut -d/ -f5)
      if [ -n "$node" ] && [ "$(stat -c %G:%a "/dev/$node")" = vexa-reader:660 ]; then
        ok "/dev/$node: group vexa-reader, mode 0660 (udev rule)"
      else
        fail "the reader's hidraw node: ${node:-none} $(stat -c %G:%a "/dev/$node" 2>&1)"
      fi
      chmod 711 "$work"
      out=$(setpriv --reuid=desk --regid=users --groups=vexa-reader "$build/tools/vexctl/vexctl" --port usb --json \
        version 2>&1) || fail "vexctl --port usb version as a member of vexa-reader: $out"
      [[ $out == *'"ok":true'*'"channel":"usb"'* ]] && ok "vexctl --port usb version (desk user)" || fail "vexctl: $out"
      out=$(setpriv --reuid=desk --regid=users --clear-groups "$build/tools/vexctl/vexctl" --port usb --json version 2>&1) &&
        fail "vexctl as a user outside vexa-reader opened the reader: $out"
      [[ $out == *permission* ]] && ok "vexctl --port usb refused to a user outside vexa-reader" ||
        fail "outsider: $out"
      kill $sim
      wait $sim || fail "vexsim --uhid: $(cat "$work/vexsim.err")"
      # The requests one by one; fifty at once test the service, not the channel.
      VEXA_READER_ON_USB=1 GTEST_FILTER=-ManyRequestsEndToEnd.* ctest --test-dir "$build" -R '^service_e2e_test$' \
        --output-on-failure ||
        fail "service_e2e_test with the reader on USB"
      ;;
    serial)
      modprobe ftdi_sio
      udevadm settle
      vexctl=$build/tools/vexctl/vexctl
      case_() { # exit status, expected text, arguments
        local want=$1 text=$2 out got
        shift 2
        out=$("$vexctl" --port /dev/ttyUSB0 --json "$@" 2>&1) && got=0 || got=$?
        if [ "$got" = "$want" ] && [[ $out == *"$text"* ]]; then ok "vexctl $*"; else fail "vexctl $* -> $got: $out"; fi
      }
      case_ 0 '"ok":true' version
      case_ 0 '"uid":"A1B2C3D4"' mifare card
      case_ 0 '"ok":true' mifare write 4 00112233445566778899AABBCCDDEEFF
      case_ 0 '"data":"00112233445566778899AABBCCDDEEFF"' mifare read 4
      # The host pulls the adapter out once the PIN entry has begun; the member
      # would take ten minutes. The exchange ends at once with the link's failure.
      case_ 6 '"status_name":"RS_SERIAL_READ_FAILED"' pin
      [ -e /dev/ttyUSB0 ] && fail "/dev/ttyUSB0 still there after the unplug"
      ;;
    wine-hid)
      modprobe uhid
      modprobe hid_generic
      work=$(mktemp -d)
      printf 'place mifare1k A1B2C3D4\n' >"$work/scenario"
      "$build/sim/vexsim" --uhid vexa-wine --scenario "$work/scenario" --no-stdin 2>"$work/vexsim.err" &
      sim=$!
      udevadm settle
      export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      unset DISPLAY
      wine=/usr/lib/wine/wine
      # The kept 32-bit prefix (scripts/wine32_prefix.sh, SDL off), under the
      # overlay: what Wine writes stays in the guest.
      export WINEPREFIX=$VEXA_WINE_PREFIX
      cp "$root/build/windows-x86/vexdrv/vexdrv.dll" "$root/build/windows-x86/tools/vexctl/vexctl.exe" "$work/"
      # One server and one set of Wine's services for all the runs below.
      /usr/lib/wine/wineserver -p
      wcase() { # exit status, expected text, arguments
        local want=$1 text=$2 out got
        shift 2
        out=$(cd "$work" && timeout 120 $wine ./vexctl.exe --port usb --json "$@" 2>/dev/null) && got=0 || got=$?
        out=$(printf '%s' "$out" | tr -d '\r' | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g')
        if [ "$got" = "$want" ] && [[ $out == *"$text"* ]]; then ok "x86 vexctl.exe --port usb $*"; else
          fail "x86 vexctl.exe --port usb $* -> $got: $out"; fi
      }
      wcase 0 '"channel":"usb"' version
      wcase 0 '"uid":"A1B2C3D4"' mifare card
      wcase 0 '"ok":true' mifare write 4 00112233445566778899AABBCCDDEEFF
      wcase 0 '"data":"00112233445566778899AABBCCDDEEFF"' mifare read 4
      /usr/lib/wine/wineserver -k || true
      kill $sim
      wait $sim || fail "vexsim --uhid: $(cat "$work/vexsim.err")"
      if [ "${VEXA_GUEST_X86:-0}" = 1 ]; then
        WINEARCH=win32 bash "$root/scripts/windows_test.sh" --x86-only || fail "windows_test.sh --x86-only"
      fi
      ;;
    suite)
      cd "$build"
      # Not here: pip installs, the install prefix, and the example clients, whose
      # JVM and Mono start-up under emulation would cost minutes and show no kernel;
      # nor vexctl_test, the tool's words and exit statuses (its pty is
      # sim_pty_test's, and vexctl runs on the kernel's ttyUSB0 and hidraw above).
      ctest --test-dir "$build" -L integration \
        -E '^(python_venv_install_test|install_prefix_test|example_.*|vexctl_test)$' -j4 \
        --output-on-failure || fail "integration suite"
      ;;
  esac
  [ $failures = 0 ]
  exit
fi

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(usb serial wine-hid suite)
"$guest" --prepare
failures=0
run_step() {
  local start=$SECONDS rc=0
  echo "== guest: $1"
  "$@" || rc=$?
  echo "== guest: $1: $([ $rc = 0 ] && echo passed || echo "FAILED ($rc)") in $((SECONDS - start)) s"
  [ $rc = 0 ] || failures=$((failures + 1))
}
usb() { "$guest" --udev -- bash "$0" --in-guest usb; }
# The kept 32-bit prefix, the same the x86 steps of windows_test.sh use: made
# once per wine32 version, here where this kernel runs wine32 (seconds), else
# in a guest (minutes under emulation). windows_test.sh's x86 steps come along
# where it would boot a guest for them; the key of what passed tells it so.
wine-hid() {
  local prefix key= x86=0 passed=${VEXA_GUEST_CACHE:-$root/build/guest}/x86-passed
  rm -f "$passed"
  if ! bash "$root/scripts/windows_test.sh" --x86-runs-here; then
    x86=1
    key=$(bash "$root/scripts/windows_test.sh" --x86-key)
  fi
  prefix=$("$root/scripts/wine32_prefix.sh") || return 1
  VEXA_WINE_PREFIX=$prefix VEXA_GUEST_X86=$x86 "$guest" --udev -- bash "$0" --in-guest wine-hid || return 1
  [ $x86 = 0 ] || echo "$key" >"$passed"
}
suite() { "$guest" -- bash "$0" --in-guest suite; }
serial() {
  local work sim rc=0
  work=$(mktemp -d /tmp/vexa-guest-serial.XXXXXX)
  printf 'place mifare1k A1B2C3D4\npin-default 123456 600000\n' >"$work/scenario"
  # vexsim's trace read as it comes: its ready line goes to the fifo this
  # shell waits on (or its end, if it never gets ready), and the PIN command
  # pulls the adapter out.
  mkfifo "$work/ready"
  "$build/sim/vexsim" --link "$work/reader" --scenario "$work/scenario" --no-stdin -v 2> >(
    said=
    while IFS= read -r line; do
      echo "$line" >>"$work/vexsim.log"
      case $line in
        "vexsim: ready") said=1; echo ready >"$work/ready" ;;
        "-> C5 05 "*) echo "device_del ftdi" | socat - "UNIX-CONNECT:$work/monitor" >/dev/null ;;
      esac
    done
    [ -n "$said" ] || echo gone >"$work/ready"
  ) &
  sim=$!
  read -r state <"$work/ready"
  [ "$state" = ready ] || { cat "$work/vexsim.log"; rm -rf "$work"; return 1; }
  "$guest" --udev --usb-serial "$work/reader" --monitor "$work/monitor" -- bash "$0" --in-guest serial || rc=$?
  kill $sim 2>/dev/null
  wait $sim 2>/dev/null || true
  [ $rc = 0 ] || tail -n 20 "$work/vexsim.log"
  rm -rf "$work"
  return $rc
}
for s in "${steps[@]}"; do run_step "$s"; done
[ $failures = 0 ] && echo "guest tests: all passed" || { echo "guest tests: $failures failed"; exit 1; }
