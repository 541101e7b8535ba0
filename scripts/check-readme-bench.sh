#!/bin/sh
# Checks the README's list of benchmarks against bench/.
#   scripts/check-readme-bench.sh [repository root]
# Every program that bench/CMakeLists.txt adds with add_executable, and every bench/*.sh, must
# have its line in the code blocks under "### Benchmarks" (as build-bench/bench/NAME or
# bench/NAME.sh at the start of a line), and every benchmark named there must exist.
set -eu
cd "${1:-$(dirname "$0")/..}"

# The first word of each line of the code blocks under "### Benchmarks", one a line.
listed=$(awk '/^### Benchmarks$/ { on = 1; next } /^#/ { on = 0 }
              on && /^```/ { block = !block; next } on && block { print $1 }' README.md |
  grep -E '^(build-bench/bench/|bench/)' | sort -u)
[ -n "$listed" ] || { echo "README.md: no benchmark list under ### Benchmarks" >&2; exit 1; }

# What bench/ builds or runs, in the form the README gives it.
programs=$( (sed -n 's/^[[:space:]]*add_executable([[:space:]]*\([A-Za-z0-9_-]*\).*/build-bench\/bench\/\1/p' \
               bench/CMakeLists.txt
             for script in bench/*.sh; do [ -e "$script" ] && echo "$script"; done) | sort -u)

status=0
for name in $programs; do
  printf '%s\n' "$listed" | grep -qxF "$name" ||
    { echo "README.md: the benchmark list leaves out $name" >&2; status=1; }
done
for name in $listed; do
  printf '%s\n' "$programs" | grep -qxF "$name" ||
    { echo "README.md: the benchmark list names $name, which bench/ does not have" >&2; status=1; }
done
exit $status
