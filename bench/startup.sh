#!/usr/bin/env bash
# Start-up cost: the median wall time of `orvel --version` beside `git --version` on this machine,
# and their ratio; the median page faults of each (GNU time), which on a virtual machine cost more
# than the instructions between them; then `orvel --help` and `orvel completion zsh`, which build
# the whole command tree, beside `orvel --version`. orvel runs once per command in scripts and
# agent loops, so this is the floor of every command's latency.
#   bench/startup.sh [path/to/orvel]    (default: build/src/orvel, the release build)
set -euo pipefail
orvel=${1:-"$(dirname "$0")/../build/src/orvel"}
[ -x "$orvel" ] || { echo "no orvel binary at $orvel; build the release preset first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps.sh)" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --shell=none --warmup 20 --runs 300 --export-json "$json" \
  "$orvel --version" "git --version" "$orvel --help" "$orvel completion zsh" >/dev/null 2>&1
# hyperfine reports seconds; print milliseconds and the ratios.
jq -r '.results as $r | ($r[0].median) as $v |
  "orvel --version         median \($v * 1e6 | round / 1000) ms",
  "git --version           median \($r[1].median * 1e6 | round / 1000) ms",
  "ratio orvel/git         \($v / $r[1].median * 100 | round / 100)",
  "orvel --help            median \($r[2].median * 1e6 | round / 1000) ms (\($r[2].median / $v * 100 | round / 100) x --version)",
  "orvel completion zsh    median \($r[3].median * 1e6 | round / 1000) ms (\($r[3].median / $v * 100 | round / 100) x --version)"' "$json"

# Page faults (minor: the binaries and their libraries are in the page cache): the median of 51 runs.
median_faults() {
  for _ in $(seq 51); do /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 26p
}
if [ -x /usr/bin/time ]; then
  echo "orvel --version         median $(median_faults "$orvel" --version) page faults"
  echo "git --version           median $(median_faults git --version) page faults"
fi
