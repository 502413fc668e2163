#!/usr/bin/env bash
# Packs this build tree with CPack into a temporary folder, extracts the packages with dpkg-deb -x
# and checks what a user gets: --version and --help of the installed programs, the manual pages
# with man -l, the desktop entry's Exec, the helper, the icons, and dependencies from dpkg-shlibdeps.
#   package_contents_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# gzip: xz would spend most of the test compressing sanitizer builds
(cd "$build" && cpack -G DEB -B "$work/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
main_deb=$(ls "$work"/out/brenvik_"$version"_*.deb)
camsim_deb=$(ls "$work"/out/brenvik-camsim_"$version"_*.deb)
root="$work/root"
dpkg-deb -x "$main_deb" "$root"
dpkg-deb -x "$camsim_deb" "$root"

# the programs run from where they were extracted, without a display
for program in brenvik brenvik-cli; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version) || fail "$program --version exit $?"
  [ "$got" = "Brenvik $version" ] || fail "$program --version printed '$got'"
done
help=$("$root/usr/bin/brenvik-cli" --help) || fail "brenvik-cli --help exit $?"
for word in discover tftpd --log --no-log --version; do
  grep -q -- "$word" <<<"$help" || fail "brenvik-cli --help lacks $word"
done
gui_help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/brenvik" --help) || fail "brenvik --help exit $?"
grep -q -- "--data-dir" <<<"$gui_help" || fail "brenvik --help lacks --data-dir"

# manual pages open, and say what --help says
for page in brenvik brenvik-cli brenvik-camsim; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || { fail "no manual page $page(1)"; continue; }
  text=$(MANWIDTH=100 man -l -P cat "$file" 2>"$work/man.err") || fail "man -l $page: $(cat "$work/man.err")"
  [ -s "$work/man.err" ] && fail "man -l $page warned: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$text" || fail "$page(1) has no NAME section"
done
cli_page=$(MANWIDTH=100 man -l -P cat "$root/usr/share/man/man1/brenvik-cli.1.gz")
grep -q -- "--no-log" <<<"$cli_page" || fail "brenvik-cli(1) lacks --no-log of --help"
grep -q "brenvik.log" <<<"$cli_page" || fail "brenvik-cli(1) does not say where the log is"

# the desktop entry starts the installed window
desktop="$root/usr/share/applications/org.brenvik.Brenvik.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
program=${exec_line%% *}
[ -x "$root/usr/bin/$program" ] || fail "desktop Exec '$exec_line' names no installed program"
[ "$program" = brenvik ] || fail "desktop Exec is '$program', not the window"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || { fail "no ${size}px icon $icon"; continue; }
  file "$png" | grep -q "PNG image data, $size x $size" || fail "$png: $(file -b "$png")"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml >"$work/as.log" 2>&1 || fail "appstreamcli: $(cat "$work/as.log")"

# the rest of the package's files
for file in usr/libexec/brenvik/brenvik-tftp-bind usr/share/bash-completion/completions/brenvik-cli \
  usr/share/doc/brenvik/copyright usr/share/doc/brenvik/README.md usr/share/doc/brenvik-camsim/copyright \
  usr/bin/brenvik-camsim; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
bash -n "$root/usr/share/bash-completion/completions/brenvik-cli" || fail "completion script does not parse"
completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" di); COMP_CWORD=1; _brenvik_cli; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/brenvik-cli" "$root/usr/bin/brenvik-cli")
[ "$completions" = discover ] || fail "completion of 'di' gave '$completions'"
depends=$(dpkg-deb -f "$main_deb" Depends)
grep -q "libqt6widgets6" <<<"$depends" || fail "Depends from dpkg-shlibdeps lack Qt: $depends"
grep -q "libcurl4" <<<"$depends" || fail "Depends lack libcurl: $depends"
postinst=$(dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./postinst)
grep -q "setcap cap_net_bind_service=ep" <<<"$postinst" || fail "postinst does not give the helper its right"
# only the group may run it: the override is made before the capability, which a chown would drop
grep -q 'addgroup --quiet --system "$group"' <<<"$postinst" || fail "postinst makes no group for the helper"
override_line=$(grep -n 'dpkg-statoverride --update --add root "$group" 0750 "$helper"' <<<"$postinst" | cut -d: -f1)
setcap_line=$(grep -n 'setcap cap_net_bind_service=ep "$helper"' <<<"$postinst" | cut -d: -f1)
[ -n "$override_line" ] || fail "postinst does not make the helper root:brenvik 0750"
[ -n "$override_line" ] && [ -n "$setcap_line" ] && [ "$override_line" -lt "$setcap_line" ] ||
  fail "postinst gives the capability before the change of owner, which drops it"
grep -q "adduser USER" <<<"$postinst" || fail "postinst does not say how to join the group"
grep -q "dpkg-statoverride --remove" <(dpkg-deb --ctrl-tarfile "$main_deb" | tar -xO ./postrm) ||
  fail "postrm leaves the helper's override behind"
echo "helper as packed: $(dpkg-deb -c "$main_deb" | grep brenvik-tftp-bind); installed as root:brenvik 0750 by postinst"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package contents: all checks passed ($(basename "$main_deb"), $(basename "$camsim_deb"))"
