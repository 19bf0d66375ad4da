#!/usr/bin/env bash
# Installs the Debian packages of DIR on this machine (root or sudo), checks
# what they installed, builds a program against the installed library both
# ways, serves a member card with the installed service as its own user on the
# installed simulator, then purges everything and checks what is left.
# A run that fails midway purges what it installed too, so the next run (and
# the service tests, which would read /etc/vexa-member) start from a clean
# machine. PRELOAD, when given, is the tests' probe-window helper
# (tests/support/preload): the programs that open the reader get it, so a
# busy machine's scheduler cannot turn the simulator's first answer into
# "no reader".
#   bash scripts/package_smoke.sh build/default/packages [PRELOAD]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "${1:?usage: package_smoke.sh DIR-WITH-DEBS [PRELOAD]}")
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
packages=(libvexdrv1 libvexdrv-dev vexa-member vexsim vexa-tools)
[ -n "$(ls "$dir"/vexa-demo_*.deb 2>/dev/null)" ] && packages+=(vexa-demo)
[ -n "$(ls "$dir"/vexa-pcsc_*.deb 2>/dev/null)" ] && packages+=(vexa-pcsc)
tmp=$(mktemp -d)
pids=()
installed=0
purge() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${packages[@]}"
}
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || $SUDO kill "$p" 2>/dev/null || true; done
  if [ "$installed" = 1 ]; then
    echo "package_smoke: purging what this run installed" >&2
    purge >"$tmp/apt-cleanup.log" 2>&1 || { cat "$tmp/apt-cleanup.log" >&2; echo "package_smoke: purge failed" >&2; }
  fi
  $SUDO rm -rf "$tmp"
}
trap cleanup EXIT
preload=
if [ -n "${2:-}" ]; then
  preload=$tmp/probe_window_preload.so
  install -m 644 "$2" "$preload"
fi
# As user vexa (root runs it directly; anyone else through sudo), with the
# preload when there is one.
as_vexa() { $SUDO runuser -u vexa -- env ${preload:+LD_PRELOAD=$preload} "$@"; }
# The same in the background, its pid kept: that of runuser (or sudo) itself,
# which passes a stop signal on to the program and waits for it. ($! after
# "as_vexa ... &" would be a subshell's, whose end leaves both running.)
start_as_vexa() {
  $SUDO runuser -u vexa -- env ${preload:+LD_PRELOAD=$preload} "$@" &
  pids+=($!)
}
# Every program started as user vexa has ended (a zombie is already gone).
no_vexa_left() {
  local left=
  for _ in $(seq 50); do
    left=$(ps -u vexa -o pid=,stat=,args= 2>/dev/null | awk '$2 !~ /^Z/' || true)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "processes of user vexa outlived their stop:
$left"
}
with_preload() { env ${preload:+LD_PRELOAD=$preload} "$@"; }
fail() { echo "package_smoke: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "install ${packages[*]}"
debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$dir/${p}"_*.deb)"); done
installed=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${debs[@]}" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "installing the packages failed"; }

step "installed files"
lib=$(pkg-config --variable=libdir vexdrv)
[ "$(readlink "$lib/libvexdrv.so")" = libvexdrv.so.1 ] || fail "libvexdrv.so does not point at the SONAME"
readelf -d "$lib/libvexdrv.so.1" | grep -q 'SONAME.*\[libvexdrv.so.1\]' || fail "SONAME is not libvexdrv.so.1"
[ -f "$lib/cmake/vexdrv/vexdrvConfig.cmake" ] || fail "CMake package missing"
[ -f /usr/include/vexdrv.h ] && [ -f /usr/include/vexdrv_linux.h ] || fail "headers missing"
grep -q 'GROUP="vexa-reader", TAG+="uaccess"' /usr/lib/udev/rules.d/70-vexa-reader.rules || fail "udev rule"
getent group vexa-reader >/dev/null || fail "group vexa-reader not created"
id -nG vexa | tr ' ' '\n' | grep -qx vexa-reader || fail "user vexa not in vexa-reader"
[ "$(stat -c '%a %U %G' /etc/vexa-member/Install.ini)" = "640 root vexa-desk" ] || fail "Install.ini is not 0640 root:vexa-desk"
id -nG vexa | tr ' ' '\n' | grep -qx vexa-desk || fail "vexa is not in vexa-desk"
systemd-analyze verify /usr/lib/systemd/system/vexa-member.service >"$tmp/verify.log" 2>&1 ||
  { cat "$tmp/verify.log"; fail "unit does not verify"; }
systemd-analyze security --offline=yes /usr/lib/systemd/system/vexa-member.service 2>/dev/null | tail -n 1
pages=(VexaMember vexa-request vexsim vexctl)
[[ " ${packages[*]} " == *" vexa-demo "* ]] && pages+=(Demo)
for page in "${pages[@]}"; do
  MANWIDTH=80 man --warnings "$page" >/dev/null 2>"$tmp/man.log" || fail "man $page"
  [ -s "$tmp/man.log" ] && { cat "$tmp/man.log"; fail "man $page warns"; }
done
[ -f /usr/share/bash-completion/completions/vexctl ] || fail "vexctl's bash completion missing"
for f in /usr/share/applications/vexa-*.desktop; do
  grep -q '^Exec=' "$f" && grep -q '^Icon=' "$f" || fail "$f incomplete"
  icon=$(sed -n 's/^Icon=//p' "$f")
  [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] && [ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    fail "icons of $f missing"
done

step "a program built against the installed library (pkg-config, then find_package)"
gcc -std=c99 -Wall -Werror tests/consumer/consumer.c $(pkg-config --cflags --libs vexdrv) -o "$tmp/consumer-pc"
"$tmp/consumer-pc" | grep -q '^0123456789ABCDEF RS_BAD_ARGUMENT$' || fail "pkg-config consumer"
cmake -S tests/consumer -B "$tmp/consumer" >/dev/null && cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/consumer" | grep -q '^0123456789ABCDEF RS_BAD_ARGUMENT$' || fail "find_package consumer"

step "the installed service on the installed simulator, as user vexa"
data=$tmp/data
mkdir -p "$data"
$SUDO chown vexa:vexa "$data" && $SUDO chmod 700 "$data"
chmod 755 "$tmp"
printf 'place mifare1k A1B2C3D4\n' >"$tmp/scenario"
chmod 644 "$tmp/scenario"
start_as_vexa vexsim --link "$data/reader" --no-stdin --scenario "$tmp/scenario" >"$tmp/vexsim.log" 2>&1
for _ in $(seq 100); do grep -qx 'vexsim: ready' "$tmp/vexsim.log" && break; sleep 0.1; done
grep -qx 'vexsim: ready' "$tmp/vexsim.log" || { cat "$tmp/vexsim.log"; fail "vexsim did not start"; }
printf '[SysOption]\r\nMemberPortNo=0\r\nListenAddress=127.0.0.1\r\n[MemberOption]\r\nPortName=%s\r\n' \
  "$data/reader" | as_vexa tee "$data/Option.ini" >/dev/null
# No Install.ini in the data folder: the service must take /etc/vexa-member's.
# Port 0: the system picks one and the service names it in its port file.
start_as_vexa VexaMember --headless --data-dir "$data" --port-file "$data/port" >"$tmp/service.log" 2>&1
for _ in $(seq 100); do $SUDO test -s "$data/port" && break; sleep 0.1; done
port=$($SUDO cat "$data/port" 2>/dev/null || true)
[ -n "$port" ] || { cat "$tmp/service.log"; fail "the service did not start listening"; }
write='<Request type="WriteMemberCard"><a/><CardNo>00012345</CardNo><b/><c/><d/></Request>'
vexa-request --port "$port" "$write" | grep -q '<ResultCode>200</ResultCode>' ||
  { cat "$tmp/service.log"; fail "write member card"; }
vexa-request --port "$port" '<Request type="ReadMemberCard"><a/><b>0</b></Request>' |
  grep -q '<CardNo>00012345</CardNo>' || { cat "$tmp/service.log"; fail "read member card"; }
$SUDO kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null || true; pids=()
no_vexa_left
# runuser passes the SIGTERM on (its "Session terminated" shares the line).
grep -q '接口监听服务器已经停止。' "$tmp/service.log" || { cat "$tmp/service.log"; fail "the service did not stop in order"; }
$SUDO sh -c 'ls "$1"/*.LOG' sh "$data" >/dev/null || fail "no log written in the data folder"

step "the installed vexctl on the installed simulator"
vexsim --link "$tmp/reader" --no-stdin >"$tmp/vexsim-tools.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$tmp/reader" ] && break; sleep 0.1; done
[ -e "$tmp/reader" ] || { cat "$tmp/vexsim-tools.log"; fail "vexsim did not start"; }
# The link appears before the reader's loop runs; the first answered call shows it does.
for _ in $(seq 50); do out=$(with_preload vexctl --port "$tmp/reader" version 2>&1) && break; sleep 0.1; done
grep -q '^version: ' <<<"$out" || fail "vexctl version printed: $out"
out=$(with_preload vexctl --port "$tmp/reader" --json version) || fail "vexctl --json version exits $?"
grep -q '"status_name":"RS_OK"' <<<"$out" || fail "vexctl --json version printed: $out"
status=0
with_preload vexctl --port "$tmp/reader" mifare card >/dev/null 2>&1 || status=$?
[ "$status" = 4 ] || fail "vexctl mifare card without a card exits $status, not 4"
kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null || true; pids=()

if [[ " ${packages[*]} " == *" vexa-pcsc "* ]]; then
  step "the installed PC/SC driver in pcscd on the installed simulator"
  bundle=/usr/lib/pcsc/drivers/vexa-reader.bundle/Contents
  grep -q '<string>0x82CD</string>' "$bundle/Info.plist" || fail "Info.plist without the reader IDs"
  [ -f "$bundle/Linux/libvexa_ifd.so" ] || fail "driver missing from the bundle"
  [ "$(readlink -f /usr/lib/pcsc/drivers/serial/libvexa_ifd.so)" = "$bundle/Linux/libvexa_ifd.so" ] ||
    fail "the serial readers' link to the driver"
  grep -q "^#LIBPATH */usr/lib/pcsc/drivers/serial/libvexa_ifd.so$" /etc/reader.conf.d/vexa-serial.conf ||
    fail "reader.conf.d example"
  printf 'insert 0 cpu\nplace mifare1k A1B2C3D4\n' >"$tmp/pcsc-scenario"
  vexsim --link "$tmp/pcsc-reader" --no-stdin --scenario "$tmp/pcsc-scenario" >"$tmp/vexsim-pcsc.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -qx 'vexsim: ready' "$tmp/vexsim-pcsc.log" && break; sleep 0.1; done
  grep -qx 'vexsim: ready' "$tmp/vexsim-pcsc.log" || { cat "$tmp/vexsim-pcsc.log"; fail "vexsim did not start"; }
  mkdir "$tmp/reader.conf.d"
  sed -n -e "s|^#DEVICENAME.*|DEVICENAME $tmp/pcsc-reader|p" -e 's/^#\(FRIENDLYNAME\|LIBPATH\)/\1/p' \
    /etc/reader.conf.d/vexa-serial.conf >"$tmp/reader.conf.d/vexa"
  # pcscd in the foreground on a socket of our own, handed over as systemd
  # does, so that a pcscd of the system's is left alone.
  export PCSCLITE_CSOCK_NAME=$tmp/pcscd.comm
  python3 -c 'import os, socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(16)
if s.fileno() != 3: os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execv("/usr/sbin/pcscd", ["pcscd", "--foreground", "--config", sys.argv[2]])' "$PCSCLITE_CSOCK_NAME" "$tmp/reader.conf.d" \
    >"$tmp/pcscd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    out=$(timeout 20 opensc-tool --list-readers 2>&1) && grep -q 'Vexa Reader 00 05' <<<"$out" && break
    sleep 0.1
  done
  grep -q 'Vexa Reader 00 00' <<<"$out" || { cat "$tmp/pcscd.log"; fail "opensc-tool --list-readers printed: $out"; }
  for _ in $(seq 100); do grep -q '^0 *Yes' <<<"$(timeout 20 opensc-tool --list-readers)" && break; sleep 0.1; done
  out=$(timeout 20 opensc-tool --reader 0 --send-apdu 00:84:00:00:08 2>&1) || true
  grep -q 'SW1=0x90, SW2=0x00' <<<"$out" || { cat "$tmp/pcscd.log"; fail "opensc-tool --send-apdu printed: $out"; }
  out=$(timeout 20 /usr/bin/python3 -c 'from smartcard.System import readers
c = [r for r in readers() if str(r).endswith(" 00 05")][0].createConnection(); c.connect()
data, sw1, sw2 = c.transmit([0xFF, 0xCA, 0, 0, 0]); print(bytes(data).hex(), "%02x%02x" % (sw1, sw2))' 2>&1) || true
  [ "$out" = "a1b2c3d4 9000" ] || { cat "$tmp/pcscd.log"; fail "pyscard's UID of the Mifare card: $out"; }
  unset PCSCLITE_CSOCK_NAME
  kill "${pids[@]}"; wait "${pids[@]}" 2>/dev/null || true; pids=()
fi

step "purge"
installed=0
purge >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "purge failed"; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed' && fail "$p still installed"
done
left=$(ls -d /etc/vexa-member /usr/lib/udev/rules.d/70-vexa-reader.rules /usr/lib/systemd/system/vexa-member.service \
  /usr/include/vexdrv.h "$lib"/libvexdrv* /usr/bin/VexaMember /usr/bin/vexsim /usr/bin/vexctl \
  /usr/lib/pcsc/drivers/vexa-reader.bundle /usr/lib/pcsc/drivers/serial/libvexa_ifd.so \
  /etc/reader.conf.d/vexa-serial.conf 2>/dev/null || true)
installed=0
[ -z "$left" ] || fail "left after purge: $left"
echo "package_smoke: ok (kept by design: user vexa, group vexa-reader, /var/lib/vexa-member if used)"
