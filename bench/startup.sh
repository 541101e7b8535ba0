#!/usr/bin/env bash
# Start-up cost: the median wall time of `orvel --version` beside `git --version` on this machine,
# and their ratio. orvel runs once per command in scripts and agent loops, so this is the floor of
# every command's latency.
#   bench/startup.sh [path/to/orvel]    (default: build/src/orvel, the release build)
set -euo pipefail
orvel=${1:-"$(dirname "$0")/../build/src/orvel"}
[ -x "$orvel" ] || { echo "no orvel binary at $orvel; build the release preset first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/install-deps.sh)" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine --shell=none --warmup 20 --runs 300 --export-json "$json" \
  "$orvel --version" "git --version" >/dev/null 2>&1
# hyperfine reports seconds; print milliseconds and the ratio.
jq -r '.results | "orvel --version  median \(.[0].median * 1000 * 1000 | round / 1000) ms",
                  "git --version    median \(.[1].median * 1000 * 1000 | round / 1000) ms",
                  "ratio orvel/git  \(.[0].median / .[1].median * 100 | round / 100)"' "$json"
