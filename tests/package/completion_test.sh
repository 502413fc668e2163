#!/usr/bin/env bash
# The bash completion offers, for every command (and a command's own subcommands), exactly the
# options its --help lists, and the commands themselves where a command is expected.
#   completion_test.sh CLI COMPLETION_FILE
set -euo pipefail
real_cli=$1
source "$2"

# The same help text is asked for hundreds of times (by the test and by the completion itself):
# each distinct one is run once, so a sanitizer build on a busy machine stays within the time-out.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
cli=$cache/brenvik-cli
cat >"$cli" <<WRAPPER
#!/usr/bin/env bash
key="\$*"
key=\${key//[^A-Za-z0-9-]/_}_\$#
if [ ! -f "$cache/\$key.out" ]; then
  "$real_cli" "\$@" >"$cache/\$key.tmp" 2>/dev/null
  echo \$? >"$cache/\$key.rc"
  mv "$cache/\$key.tmp" "$cache/\$key.out"
fi
printf '%s\\n' "\$(<"$cache/\$key.out")"
read -r rc <"$cache/\$key.rc"
exit "\$rc"
WRAPPER
chmod +x "$cli"

source "$(dirname "$0")/cli_help_words.sh"

# what the completion offers after the words given, the last one being completed
offered() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _brenvik_cli
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}

failures=0
expect_same() {
  local what=$1 want=$2 got=$3
  if [ "$want" != "$got" ]; then
    echo "FAIL: $what"
    diff <(echo "$want") <(echo "$got") | sed 's/^/  /' || true
    failures=$((failures + 1))
  fi
}

[ -n "$(help_words commands)" ] || { echo "FAIL: $cli --help lists no commands"; exit 1; }
expect_same "the commands" "$(help_words commands)" "$(offered "")"
expect_same "the global options" "$(help_words options)" "$(offered --)"

check_command() {
  local -a path=("$@")
  local subcommands
  subcommands=$(help_words commands "${path[@]}")
  expect_same "options of '${path[*]}'" "$(help_words options "${path[@]}")" "$(offered "${path[@]}" --)"
  # after a global option and its value too, as typed in practice
  expect_same "options of '--data-dir /tmp ${path[*]}'" "$(help_words options "${path[@]}")" \
    "$(offered --data-dir /tmp "${path[@]}" --)"
  if [ -n "$subcommands" ]; then
    expect_same "subcommands of '${path[*]}'" "$subcommands" "$(offered "${path[@]}" "")"
    local sub
    for sub in $subcommands; do check_command "${path[@]}" "$sub"; done
  fi
}
for command in $(help_words commands); do check_command "$command"; done

[ "$failures" -eq 0 ] || exit 1
echo "completion covers every command's options"
