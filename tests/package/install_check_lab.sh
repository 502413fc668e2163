#!/usr/bin/env bash
# The lab half of install_check.sh: runs inside the lab's PC namespace, as root; the programs run
# as the ordinary user named by $1.
set -uo pipefail
user=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
runtime=$(mktemp -d)
chown "$user" "$runtime"
as_user() { runuser -u "$user" -- env HOME="/home/$user" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen "$@"; }
work=$(runuser -u "$user" -- mktemp -d)

echo "\$ brenvik (the window) as $user"
as_user brenvik >"$work/gui.out" 2>&1 &
for _ in $(seq 50); do ss -Hulpn 'sport = :69' | grep -q brenvik && break; sleep 0.1; done
ss -Hulpn 'sport = :69' | tee "$work/ss.txt"
grep -q "brenvik" "$work/ss.txt" || fail "the window's TFTP server does not listen on 69"
window=$(pgrep -u "$user" -x brenvik | head -1)
echo "window pid $window: $(grep -E '^Cap(Prm|Eff)' /proc/"$window"/status | tr '\n\t' '  ')"
grep -q '^CapEff:.0000000000000000' /proc/"$window"/status || fail "the window holds a capability"
sleep 2
kill "$window"
sleep 1

echo "\$ brenvik-cli tftpd with [LISTEN-ON] $BRENVIK_LAB_PC_ADDR:53, as $user"
printf '[LISTEN-ON]\n%s:53\n' "$BRENVIK_LAB_PC_ADDR" >"$work/53.ini"
chmod 644 "$work/53.ini"
as_user timeout 5 brenvik-cli --tftp-ini "$work/53.ini" tftpd >"$work/cli.out" 2>&1
status=$?
grep -E "Port 53|listening|Error" "$work/cli.out"
echo "exit status $status"
grep -q "Port 53, bind failed" "$work/cli.out" || fail "port 53 was not refused"
if ss -Hulpn 'sport = :53' | grep -q .; then fail "something listens on 53"; fi

echo "\$ brenvik (the window) with the same settings file, as $user"
as_user brenvik --tftp-ini "$work/53.ini" >"$work/gui53.out" 2>&1 &
sleep 3
if ss -Hulpn 'sport = :53' | grep -q .; then fail "the window listens on 53"; fi
grep -E "Port 53" "$work/gui53.out"
pkill_pid=$(pgrep -u "$user" -x brenvik | head -1)
[ -n "$pkill_pid" ] && kill "$pkill_pid"
sleep 1
rm -rf "$runtime" "$work"
exit "$failures"
