#!/usr/bin/env bash
# Run by hand, as root, after scripts/package (not part of the suite: it installs a system
# package). Installs build/package/brenvik_*.deb with apt-get, checks it as a throwaway ordinary
# user inside a lab (the programs never run in the root namespace), removes the package and
# checks that nothing of it is left.
#   tests/package/install_check.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
deb=$(ls build/package/brenvik_*.deb)
user=brvcheck
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== apt-get install ./$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" 2>&1 | grep -v '^\(Reading\|Building\|Get:\)' || true
dpkg -L brenvik >/tmp/brenvik-files.txt
echo "== as installed"
echo "\$ brenvik-cli --version: $(brenvik-cli --version)"
echo "\$ man brenvik-cli | head -6"
MANPAGER=cat MANWIDTH=90 man brenvik-cli | head -6
echo "\$ getcap /usr/bin/brenvik /usr/bin/brenvik-cli /usr/libexec/brenvik/brenvik-tftp-bind"
getcap /usr/bin/brenvik /usr/bin/brenvik-cli /usr/libexec/brenvik/brenvik-tftp-bind
if getcap /usr/bin/brenvik /usr/bin/brenvik-cli | grep -q .; then fail "a program holds a capability"; fi
helper=/usr/libexec/brenvik/brenvik-tftp-bind
echo "\$ stat -c '%U:%G %a' $helper: $(stat -c '%U:%G %a' "$helper")"
[ "$(stat -c '%U:%G %a' "$helper")" = "root:brenvik 750" ] || fail "the helper is not root:brenvik 0750"
getcap "$helper" | grep -q cap_net_bind_service || fail "the helper lost its capability"

id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"
# outside the group the helper does not run at all
if runuser -u "$user" -- "$helper" 2>/dev/null; then fail "$user, not in the group brenvik, ran the helper"; fi
# (the refusal's exit status would fail a pipe under pipefail, so the text is taken first)
refusal=$(runuser -u "$user" -- "$helper" 2>&1 || true)
echo "\$ runuser -u $user -- $helper: $refusal"
grep -q "Permission denied" <<<"$refusal" || fail "the helper did not refuse $user"
echo "\$ adduser $user brenvik"
adduser --quiet "$user" brenvik
echo "== in a lab, as $user ($(id "$user"))"
scripts/lab run -- bash "$top/tests/package/install_check_lab.sh" "$user" || fail "lab part"
echo "== $user's log file"
cat "/home/$user/.local/state/brenvik/brenvik.log" || fail "no log file"
userdel -r "$user" 2>/dev/null || true

echo "== apt-get remove brenvik"
DEBIAN_FRONTEND=noninteractive apt-get remove -y brenvik 2>&1 | grep -i 'remov' || true
left=0
while read -r path; do
  # folders shared with other packages stay, as they should; the package's own must go
  case "$path" in
    /usr/libexec/brenvik | /usr/share/doc/brenvik) [ -e "$path" ] && { echo "left behind: $path"; left=1; } ;;
    *) if [ -e "$path" ] && [ ! -d "$path" ]; then echo "left behind: $path"; left=1; fi ;;
  esac
done </tmp/brenvik-files.txt
if dpkg-query -W -f='${Status}\n' brenvik 2>/dev/null | grep -q ' installed'; then echo "still installed"; left=1; fi
if [ "$left" -eq 0 ]; then echo "nothing left of the $(wc -l </tmp/brenvik-files.txt) paths dpkg -L listed"; else fail "files left"; fi
rm -f /tmp/brenvik-files.txt
if [ "$failures" -eq 0 ]; then echo "install check: all passed"; else echo "install check: $failures failed"; exit 1; fi
