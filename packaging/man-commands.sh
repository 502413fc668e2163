#!/bin/sh
# A help2man include with one subsection per command of a CLI11 program, made from each command's
# own --help, so that the manual lists every command and option the build has.
# Usage: man-commands.sh PROGRAM OUTPUT
set -eu
program=$1
output=$2

# the names under "Subcommands:" of one help text
commands_of() {
  "$program" "$@" --help | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { in_section = ($0 == "Subcommands:"); next }
    in_section && /^  [a-z]/ { print $1 }'
}

# one help text as roff: the description, the usage line, and a tagged paragraph per option
section_of() {
  printf '.SS "%s"\n' "$*"
  "$program" "$@" --help | awk -v name="${program##*/}" '
    function roff(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      sub(/^[.'"'"']/, "\\\\\\&&", text)
      return text
    }
    function flush() {
      if (tag == "") return
      # a heading only above entries: "Options:" of a command with --help alone stays out
      if (heading != "") { print ".PP\n\\fI" roff(heading) "\\fR"; heading = "" }
      print ".TP"; print "\\fB" roff(tag) "\\fR"; if (text != "") print roff(text)
      tag = ""; text = ""
    }
    /^[A-Za-z][A-Za-z ]*:$/ { flush(); section = $0; heading = (section == "Subcommands:" ? "" : section); next }
    /^Usage: / { flush(); sub(/^Usage: [^ ]+/, "Usage: " name); print ".PP"; print roff($0); next }
    /^$/ { next }
    section == "" { print roff($0); next }
    section == "Subcommands:" { next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      split_at = match(line, /   */)
      if (split_at > 0) { tag = substr(line, 1, split_at - 1); text = substr(line, split_at + RLENGTH) }
      else tag = line
      # said once under OPTIONS
      if (tag == "-h,--help") { tag = ""; text = ""; skip = 1 } else skip = 0
      next
    }
    skip { next }
    { sub(/^ +/, ""); text = (text == "" ? $0 : text " " $0) }
    END { flush() }'
  for sub in $(commands_of "$@"); do
    section_of "$@" "$sub"
  done
}

{
  printf '[COMMANDS]\n'
  printf 'Each command has options of its own after its name; the global options above come before it.\n'
  for command in $(commands_of); do
    section_of "$command"
  done
} > "$output.tmp"
mv "$output.tmp" "$output"
