#!/usr/bin/env bash
# A lower layer never includes a higher one, so each area can be built and tested with only what
# lies below it. Every quoted include of src/, gui/ and cli/ is checked against the table below;
# the ones in ALLOWED are known debts and fail the check once they are gone, so the list only shrinks.
#   include_direction.sh SOURCE_DIR ALLOWED
set -euo pipefail
root=$1
allowed_file=$(realpath "$2")

bottom="common net http"
core="$bottom app discovery netcfg config tftp update credentials"
# area: what it may include besides itself; areas of one row never include each other
layers="
common:
net: common
http: common net
app: $bottom
discovery: $bottom app
netcfg: $bottom app discovery
config: $bottom app discovery
tftp: $bottom app discovery
update: $bottom app discovery
credentials: $bottom app discovery
session: $core
ui: $core session
gui: $core session ui
cli: $core session
"
# (the command line builds without Qt, so ui is not below cli)

cd "$root"
dirs=$(for d in src gui cli; do [ -d "$d" ] && echo "$d"; done)
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $dirs --include='*.h' --include='*.cpp' |
  sort -t: -k1,1 -k2,2n |
  awk -v layers="$layers" -v allowed_file="$allowed_file" '
    BEGIN {
      n = split(layers, rows, "\n")
      for (i = 1; i <= n; i++) {
        if (rows[i] !~ /:/) continue
        area = rows[i]; sub(/:.*/, "", area)
        known[area] = 1
        m = split(substr(rows[i], index(rows[i], ":") + 1), lower, " ")
        for (j = 1; j <= m; j++) may[area, lower[j]] = 1
      }
      while ((status = getline entry < allowed_file) > 0) {
        sub(/#.*/, "", entry)
        if (split(entry, f, " ") >= 2) debt[f[1] " " f[2]] = 1
      }
      if (status < 0) { print "cannot read " allowed_file; exit 2 }
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      number = rest; sub(/:.*/, "", number)
      if (!match(rest, /"[^"]+"/)) next
      header = substr(rest, RSTART + 1, RLENGTH - 2)
      if (file ~ /^src\//) { from = substr(file, 5); sub(/\/.*/, "", from) } else { from = file; sub(/\/.*/, "", from) }
      # an include without an area folder names a file beside the includer
      if (index(header, "/") == 0) next
      to = header; sub(/\/.*/, "", to)
      if (!(to in known) || to == from || may[from, to]) next
      if ((file " " header) in debt) { seen[file " " header] = 1; next }
      printf "%s:%s: %s includes %s: %s is not below %s\n", file, number, from, header, to, from
      failures++
    }
    END {
      for (entry in debt) if (!(entry in seen)) {
        printf "%s: \"%s\" is no longer included: strike it off the list\n", allowed_file, entry
        failures++
      }
      if (failures) { printf "FAIL: %d include(s) against the layer order\n", failures; exit 1 }
    }'
