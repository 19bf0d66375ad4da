#!/usr/bin/env bash
# `make run`: the virtual reader with a blank Mifare 1K card, VexaMember
# --headless on it, then member card 00012345 written and read back over TCP
# with both responses printed. The service keeps running until Ctrl-C.
# Everything lives in run/ (settings, log, the reader's link).
#   VEXA_PORT=8893 make run    another port than 8883
#   BUILD_DIR=build/h7         another build folder than build/default
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/default}
port=${VEXA_PORT:-8883}
run=$PWD/run
vexsim=$build/sim/vexsim
service=$build/service/VexaMember
client=$build/service/vexa-request
for exe in "$vexsim" "$service" "$client"; do
  [[ -x $exe ]] || { echo "run.sh: $exe is missing; build first (make build)" >&2; exit 1; }
done

mkdir -p "$run"
chmod 700 "$run"
rm -f "$run/reader" "$run/vexsim.ctl"
# Installation settings: the shipped defaults, owner-only.
if [[ ! -f $run/Install.ini ]]; then
  install -m 0600 packaging/Install.ini "$run/Install.ini"
fi
# Settings: this port and the simulator's link; a changed password is kept.
password=$(grep -i '^[[:space:]]*Password[[:space:]]*=' "$run/Option.ini" 2>/dev/null | head -n 1 || true)
umask 077
{
  echo "[SysOption]"
  [[ -n $password ]] && echo "$password"
  echo "MemberPortNo=$port"
  echo "[MemberOption]"
  echo "PortName=$run/reader"
  echo "Block=4"
  echo "IsInputPwd=0"
} > "$run/Option.ini"
echo "place mifare1k A1B2C3D4" > "$run/cards.txt"

sim_pid=
service_pid=
stop() {
  trap - INT TERM EXIT
  if [[ -n $service_pid ]]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [[ -n $sim_pid ]]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap stop INT TERM EXIT

"$vexsim" --link "$run/reader" --socket "$run/vexsim.ctl" --scenario "$run/cards.txt" --no-stdin \
  > "$run/vexsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -qx 'vexsim: ready' "$run/vexsim.out" && break; sleep 0.05; done
grep -qx 'vexsim: ready' "$run/vexsim.out" || { echo "run.sh: vexsim did not start:" >&2; cat "$run/vexsim.out" >&2; exit 1; }
echo "vexsim: blank Mifare 1K card A1B2C3D4 on $run/reader (control: socat - UNIX-CONNECT:$run/vexsim.ctl)"

"$service" --headless --data-dir "$run" &
service_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "$service_pid" 2>/dev/null || { service_pid=; echo "run.sh: VexaMember ended (see above)" >&2; exit 1; }
  sleep 0.05
done

write='<Request type="WriteMemberCard"><RequestID/><CardNo>00012345</CardNo><Text1/><Text2/><Text3/></Request>'
read='<Request type="ReadMemberCard"><RequestID/><NeedPassword>0</NeedPassword></Request>'
echo
echo "> $write"
"$client" --port "$port" "$write"
echo "> $read"
"$client" --port "$port" "$read"
echo
echo "VexaMember listens on port $port; log in $run/*.LOG. Try:"
echo "  $client --port $port '$read'"
echo "  printf '%s\\0' '<Request type=\"ReadMemberCard\"><a/><b>1</b></Request>' | socat -t 30 - TCP:127.0.0.1:$port"
echo "  (with <b>1</b> the member types a PIN: first tell the reader: echo 'pin 123456' | socat - UNIX-CONNECT:$run/vexsim.ctl)"
echo "Ctrl-C stops the service and the reader."
wait "$service_pid" || true
service_pid=
