#!/usr/bin/env bash
# brenvik-cli(1) as built has a subsection for every command the program lists (and for a
# command's own subcommands) naming each of its options, and the hand-written sections.
#   man_page_test.sh CLI MAN_PAGE(.gz)
set -euo pipefail
cli=$1
page=$2
[ -f "$page" ] || { echo "FAIL: no manual page $page (build the target brenvik-man-pages)"; exit 1; }
# the page's text with roff's escaped hyphens made plain
text=$( (zcat -f "$page") | sed 's/\\-/-/g')

source "$(dirname "$0")/cli_help_words.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# the lines of one command's subsection, up to the next subsection or section
subsection() {
  awk -v name="$1" '
    /^\.S[SH] / { inside = ($0 == ".SS \"" name "\"") ; next }
    inside' <<<"$text"
}

check_command() {
  local body option sub
  body=$(subsection "$*")
  if [ -z "$body" ]; then
    fail "no subsection for '$*'"
    return
  fi
  for option in $(help_words options "$@" | grep -vx -- --help); do
    grep -q -- "$option\b" <<<"$body" || fail "'$*' subsection lacks $option"
  done
  for sub in $(help_words commands "$@"); do check_command "$@" "$sub"; done
}

commands=$(help_words commands)
[ -n "$commands" ] || { echo "FAIL: $cli --help lists no commands"; exit 1; }
for command in $commands; do check_command "$command"; done
for section in COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" <<<"$text" || fail "no $section section"
done

[ "$failures" -eq 0 ] || exit 1
echo "manual page has every command and option"
