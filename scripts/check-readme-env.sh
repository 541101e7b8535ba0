#!/bin/sh
# Checks the README's tables of environment variables and configuration keys against the sources
# of the program.
#   scripts/check-readme-env.sh [repository root]
# Every ORVEL_ variable named as a string in src/ or lib/ (tests left out) must have a row, and
# every row must name variables that the sources spell as a string: the program's own variables
# both ways, the system's (HOME, PATH, ...) one way, since they have no prefix to find them by.
# Every key the configuration reader looks for must be a word of a key in the table under
# "### Configuration" (`personas.email.template` has three), and every word there must be one
# the reader looks for.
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

# The configuration file is read in one place, and every key it looks for is a string there that
# is a single lower-case word (the reader's other strings are messages, which have spaces).
reader=src/config/stored_config.cc
keys=$(grep -oE '"[a-z][a-z0-9_]*"' "$reader" | tr -d '"' | sort -u)
[ -n "$keys" ] || { echo "$reader: no configuration keys found" >&2; exit 1; }

# The words of the first cell of each row of the table under "### Configuration"; a placeholder
# such as <slug> stands for any key and is left out.
documented=$(awk '/^### Configuration$/ { on = 1; next } /^#/ { on = 0 } on && /^\| `/' README.md |
  cut -d'|' -f2 | grep -oE '`[^`]+`' | tr -d '`' | tr '.' '\n' | grep -E '^[a-z][a-z0-9_]*$' | sort -u)
[ -n "$documented" ] || { echo "README.md: no table of configuration keys under ### Configuration" >&2; exit 1; }

for key in $keys; do
  printf '%s\n' "$documented" | grep -qx "$key" ||
    { echo "README.md: the configuration reader looks for the key $key, which the table of configuration keys leaves out" >&2; status=1; }
done
for key in $documented; do
  printf '%s\n' "$keys" | grep -qx "$key" ||
    { echo "README.md: the table of configuration keys names $key, which the program never reads" >&2; status=1; }
done
exit $status
