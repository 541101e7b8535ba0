#!/bin/sh
# Checks the README's table of environment variables against the sources of the program.
#   scripts/check-readme-env.sh [repository root]
# Every ORVEL_ variable named as a string in src/ or lib/ (tests left out) must have a row, and
# every row must name variables that the sources spell as a string: the program's own variables
# both ways, the system's (HOME, PATH, ...) one way, since they have no prefix to find them by.
set -eu
cd "${1:-$(dirname "$0")/..}"

# The first cell of each row of the table under "### Environment", one name a line.
table=$(awk '/^### Environment$/ { on = 1; next } /^#/ { on = 0 } on && /^\| `/' README.md |
  cut -d'|' -f2 | grep -o '`[A-Z][A-Z0-9_]*`' | tr -d '`' | sort -u)
[ -n "$table" ] || { echo "README.md: no table of environment variables under ### Environment" >&2; exit 1; }

# The strings of the program's sources, test folders left out.
strings=$(grep -rhoE --include='*.cc' --include='*.h' --exclude-dir=test '"[A-Z][A-Z0-9_]*"' src lib |
  tr -d '"' | sort -u)
own=$(printf '%s\n' "$strings" | grep '^ORVEL_' || true)

status=0
for name in $own; do
  printf '%s\n' "$table" | grep -qx "$name" ||
    { echo "README.md: the program reads $name, which the table of environment variables leaves out" >&2; status=1; }
done
for name in $table; do
  printf '%s\n' "$strings" | grep -qx "$name" ||
    { echo "README.md: the table names $name, which the program never reads" >&2; status=1; }
done
exit $status
