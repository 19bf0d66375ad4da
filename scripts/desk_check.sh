#!/usr/bin/env bash
# The front desk's day one, on this machine (root or sudo): installs the Debian
# packages of DIR, makes a desk user in group vexa-desk and one outside it, and
# starts the programs as the desktop menu does (the Exec line of the installed
# desktop entries) on an X server of its own:
#   - the desk user's VexaMember shows its main window and serves a member card
#     over TCP on the installed simulator;
#   - the outsider's VexaMember shows a message box and listens on nothing;
#   - the desk user's Demo shows its main dialog.
# Windows are found from outside (xdotool, xprop); pictures of the screen go to
# build/default/screenshots/desk. Users and packages are removed on every way out.
#   bash scripts/desk_check.sh build/default/packages
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "${1:?usage: desk_check.sh DIR-WITH-DEBS}")
shots=$(pwd)/build/default/screenshots/desk
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
packages=(libvexdrv1 vexa-member vexsim vexa-tools)
[ -n "$(ls "$dir"/vexa-demo_*.deb 2>/dev/null)" ] && packages+=(vexa-demo)
export LC_ALL=C.UTF-8
desk=vexadesk$$
outsider=vexaout$$
tmp=$(mktemp -d)
pids=()
xvfb=""
installed=0
cleanup() {
  set +e  # every step of the clean-up runs, whatever one of them says
  for p in "${pids[@]}"; do $SUDO kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do timeout 10 tail --pid="$p" -f /dev/null; done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  for u in "$desk" "$outsider"; do
    id "$u" >/dev/null 2>&1 && $SUDO userdel -r "$u" >/dev/null 2>&1
    id "$u" >/dev/null 2>&1 && echo "desk_check: user $u is left" >&2
  done
  if [ "$installed" = 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "${packages[@]}" \
      >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; echo "desk_check: purge failed" >&2; }
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "desk_check: $*" >&2; exit 1; }
step() { echo "== $*"; }

for tool in Xvfb xdotool xprop xwd setpriv; do
  command -v "$tool" >/dev/null || fail "$tool missing (packages xvfb xdotool x11-utils x11-apps; make deps)"
done

step "install ${packages[*]}"
debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$dir/${p}"_*.deb)"); done
installed=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq "${debs[@]}" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "installing the packages failed"; }

step "users: $desk in vexa-desk, $outsider outside it"
$SUDO useradd -m -s /bin/sh -G vexa-desk "$desk"
$SUDO useradd -m -s /bin/sh "$outsider"

step "an X server"
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
number=$(timeout 30 head -n 1 "$tmp/displayfd" || true)
[ -n "$number" ] || { cat "$tmp/xvfb.log"; fail "Xvfb gave no display within 30 s"; }
export DISPLAY=:$number
mkdir -p "$shots"
screenshot() { timeout 30 xwd -root -silent | timeout 120 python3 scripts/xwd_png.py "$shots/$1.png"; }

# The Exec line of an installed desktop entry without its field codes.
exec_line() { sed -n 's/^Exec=//p' "/usr/share/applications/$1.desktop" | sed 's/ *%[fFuUick]//g'; }
wm_class() { sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$1.desktop"; }
# As the menu starts it: the user's own ids, groups and environment. `as $U`
# fills run_as; "${run_as[@]}" CMD runs CMD in the one process setpriv
# becomes, so $! of a background start is the command's own pid.
run_as=()
as() {
  local home
  home=$(getent passwd "$1" | cut -d: -f6)
  run_as=(setpriv --reuid="$1" --regid="$(id -g "$1")" --init-groups --
    env -i HOME="$home" USER="$1" LOGNAME="$1" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" LC_ALL=C.UTF-8)
  if [ -n "$SUDO" ]; then run_as=(sudo "${run_as[@]}"); fi
}
# The first visible window of the program whose WM_CLASS instance is $1, within 30 s.
find_window() { timeout 30 xdotool search --sync --onlyvisible --classname "^$1\$" 2>/dev/null | head -n 1; }
wm_name() { xprop -id "$1" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
# Option.ini of the user's data folder: the reader on $2, the member port $3.
prepare_user() {
  local user=$1 home
  home=$(getent passwd "$user" | cut -d: -f6)
  as "$user"
  "${run_as[@]}" mkdir -p "$home/.local/share/vexa-member"
  printf '[SysOption]\r\nMemberPortNo=%s\r\nListenAddress=127.0.0.1\r\n[MemberOption]\r\nPortName=%s\r\n' "$3" "$2" |
    "${run_as[@]}" tee "$home/.local/share/vexa-member/Option.ini" >/dev/null
}

member_class=$(wm_class vexa-member)
[ -n "$member_class" ] || fail "vexa-member.desktop names no StartupWMClass"

step "the desk user starts VexaMember from the menu"
home=$(getent passwd "$desk" | cut -d: -f6)
as "$desk"
printf 'place mifare1k A1B2C3D4\n' | "${run_as[@]}" tee "$home/scenario" >/dev/null
"${run_as[@]}" vexsim --link "$home/reader" --no-stdin --scenario "$home/scenario" >"$tmp/vexsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qx 'vexsim: ready' "$tmp/vexsim.log" 2>/dev/null && break; sleep 0.1; done
grep -qx 'vexsim: ready' "$tmp/vexsim.log" || { cat "$tmp/vexsim.log"; fail "vexsim did not start"; }
port=$(free_port)
prepare_user "$desk" "$home/reader" "$port"
as "$desk"
"${run_as[@]}" sh -c "$(exec_line vexa-member)" >"$tmp/desk.log" 2>&1 &
pids+=($!)
win=$(find_window "$member_class" || true)
screenshot member_main_window
[ -n "$win" ] || { cat "$tmp/desk.log"; fail "no VexaMember window appeared for the desk user"; }
title=$(wm_name "$win")
[ "$title" = "KorvelQuessa会员卡接口" ] || fail "the main window's title is \"$title\""
xprop -id "$win" _NET_WM_ICON >"$tmp/icon" || fail "xprop"
grep -q '^_NET_WM_ICON(CARDINAL) = ' "$tmp/icon" || fail "the main window shows no icon"
member_pid=$(xdotool getwindowpid "$win")
pids+=("$member_pid")
for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
listening "$port" || { cat "$tmp/desk.log"; fail "the desk user's VexaMember does not listen on $port"; }
write='<Request type="WriteMemberCard"><a/><CardNo>00012345</CardNo><b/><c/><d/></Request>'
vexa-request --port "$port" "$write" | grep -q '<ResultCode>200</ResultCode>' ||
  { cat "$tmp/desk.log"; fail "write member card"; }
vexa-request --port "$port" '<Request type="ReadMemberCard"><a/><b>0</b></Request>' |
  grep -q '<CardNo>00012345</CardNo>' || { cat "$tmp/desk.log"; fail "read member card"; }
kill "$member_pid"
timeout 30 tail --pid="$member_pid" -f /dev/null || fail "VexaMember did not end on SIGTERM"

step "the outsider starts VexaMember from the menu"
out_home=$(getent passwd "$outsider" | cut -d: -f6)
out_port=$(free_port)
prepare_user "$outsider" "$out_home/reader" "$out_port"
as "$outsider"
"${run_as[@]}" sh -c "$(exec_line vexa-member)" >"$tmp/outsider.log" 2>&1 &
pids+=($!)
box=$(find_window "$member_class" || true)
screenshot member_outsider_box
[ -n "$box" ] || { cat "$tmp/outsider.log"; fail "the outsider saw no message box"; }
box_title=$(wm_name "$box")
[ "$box_title" != "KorvelQuessa会员卡接口" ] || fail "the outsider got the main window"
echo "   the outsider's box: \"$box_title\"; stderr: $(head -c 300 "$tmp/outsider.log")"
listening "$out_port" && fail "the outsider's VexaMember listens on $out_port"
box_pid=$(xdotool getwindowpid "$box")
kill "$box_pid"
timeout 30 tail --pid="$box_pid" -f /dev/null || fail "the outsider's VexaMember did not end on SIGTERM"

if [[ " ${packages[*]} " == *" vexa-demo "* ]]; then
  step "the desk user starts the Demo from the menu"
  demo_class=$(wm_class vexa-demo)
  [ -n "$demo_class" ] || fail "vexa-demo.desktop names no StartupWMClass"
  as "$desk"
  "${run_as[@]}" sh -c "$(exec_line vexa-demo)" >"$tmp/demo.log" 2>&1 &
  pids+=($!)
  demo=$(find_window "$demo_class" || true)
  screenshot demo_main
  [ -n "$demo" ] || { cat "$tmp/demo.log"; fail "no Demo window appeared"; }
  title=$(wm_name "$demo")
  [ "$title" = "演示程序1.1.0.7 动态库2.3.2.9" ] || fail "the Demo's title is \"$title\""
  demo_pid=$(xdotool getwindowpid "$demo")
  kill "$demo_pid"
  timeout 30 tail --pid="$demo_pid" -f /dev/null || fail "the Demo did not end on SIGTERM"
fi

echo "desk_check: ok (pictures in $shots)"
