# help_words commands|options [COMMAND...]: what "$cli COMMAND... --help" lists, sorted: the names
# under "Subcommands:", or every long option name of the lines under "Options:" (the part before
# the description). Sourced by the tests of the manual page and the completion.
help_words() {
  local kind=$1
  shift
  "$cli" "$@" --help | awk -v kind="$kind" '
    /^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
    kind == "commands" && section == "Subcommands:" && /^  [a-z]/ { print $1 }
    kind == "options" && section == "Options:" && /^  -/ {
      line = $0
      sub(/^  /, "", line); sub(/   .*/, "", line)
      while (match(line, /--[a-z0-9-]+/)) { print substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH) }
    }' | sort -u
}
