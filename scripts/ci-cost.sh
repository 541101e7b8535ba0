#!/usr/bin/env bash
# What CI costs: runs .ci/run in a fresh clone of this checkout (its last
# commit) with an empty ccache, optionally held to N cores, and prints the wall
# and CPU time of each step and the peak memory of the largest compiles.
#   scripts/ci-cost.sh        # every core
#   scripts/ci-cost.sh 2      # held to two cores with taskset
# The clone and its cache are removed at the end (ORVEL_CI_COST_KEEP=1 keeps
# them); the log of the run and of every compile stay in the printed folder.
set -euo pipefail

cores=${1:-}
root=$(cd "$(dirname "$0")/.." && pwd)
command -v /usr/bin/time >/dev/null || { echo "ci-cost: needs GNU time (/usr/bin/time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-ci-cost.XXXXXX")
git clone -q "$root" "$work/orvel"
echo "ci-cost: .ci/run of $(git -C "$work/orvel" rev-parse --short HEAD) in $work${cores:+, on $cores cores}"

# An empty cache; ccache runs every compile through the prefix, which logs
# its peak memory (KiB), CPU seconds and command.
export CCACHE_DIR="$work/ccache"
export ORVEL_CI_COST_COMPILES="$work/compiles.log"
cat >"$work/measure" <<'EOF'
#!/bin/sh
exec /usr/bin/time -a -o "$ORVEL_CI_COST_COMPILES" -f "%M %U %S %C" "$@"
EOF
chmod +x "$work/measure"
export CCACHE_PREFIX="$work/measure"
: >"$ORVEL_CI_COST_COMPILES"

pin=()
[ -n "$cores" ] && pin=(taskset -c "0-$((cores - 1))")

ticks=$(getconf CLK_TCK)
# CPU ticks used so far by process $1 and every process below it: the live
# ones' own time and the time of those they have already waited for.
tree_ticks() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
    { pid = $1; rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      parent[pid] = f[2]; used[pid] = f[12] + f[13] + f[14] + f[15] }
    END {
      below[root] = 1
      for (grew = 1; grew;) { grew = 0; for (p in parent) if (!(p in below) && (parent[p] in below)) { below[p] = 1; grew = 1 } }
      total = 0; for (p in below) total += used[p]; print total }'
}

# The steps end where .ci/run's output shows the next one begin.
steps=("release build (with install)" "test build (with configure)" "tests" "fuzz build (with configure)" "fuzzing")
marks=("+ cmake --workflow --preset test" "Executing workflow step 3 of 3:" "+ scripts/fuzz.sh all" "fuzzing ")
walls=()
cpus=()
step=0
mkfifo "$work/output"
start=$(date +%s.%N)
(cd "$work/orvel" && exec "${pin[@]}" .ci/run) >"$work/output" 2>&1 &
run=$!
last_wall=$start
last_ticks=0
end_step() {
  local now now_ticks
  now=$(date +%s.%N)
  now_ticks=$1
  walls+=("$(awk -v a="$last_wall" -v b="$now" 'BEGIN { printf "%.0f", b - a }')")
  cpus+=("$(awk -v a="$last_ticks" -v b="$now_ticks" -v t="$ticks" 'BEGIN { printf "%.0f", (b - a) / t }')")
  last_wall=$now
  last_ticks=$now_ticks
  step=$((step + 1))
}
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$work/ci.log"
  if [ "$step" -lt "${#marks[@]}" ] && [[ "$line" == "${marks[$step]}"* ]]; then
    echo "ci-cost: $(date +%T) ${steps[$step]} done"
    end_step "$(tree_ticks "$run")"
  fi
done <"$work/output"

# The run's whole CPU time reaches this shell's children once it is waited
# for (with the little that the clone and the measuring took).
status=0
wait "$run" || status=$?
times >"$work/times"
total_seconds=$(sed -n 2p "$work/times" | awk '{ split($1, u, "m"); split($2, s, "m"); printf "%.2f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
# What is left after the last mark is the last step.
end_step "$(awk -v s="$total_seconds" -v t="$ticks" 'BEGIN { printf "%.0f", s * t }')"

printf '\n%-30s %10s %12s\n' step "wall (s)" "CPU (s)"
for i in "${!walls[@]}"; do
  [ "$i" -lt "${#steps[@]}" ] && printf '%-30s %10s %12s\n' "${steps[$i]}" "${walls[$i]}" "${cpus[$i]}"
done
printf '%-30s %10s %12s\n' total "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')" \
  "$(awk -v s="$total_seconds" 'BEGIN { printf "%.0f", s }')"
[ "$step" -lt "${#steps[@]}" ] && echo "ci-cost: .ci/run stopped before \"${steps[$step]}\"; see $work/ci.log"

echo
echo "largest compiles (peak memory, CPU, unit):"
# The unit is what follows -c (in depend mode ccache adds options after it).
awk '{ file = $NF; for (i = 1; i < NF; i++) if ($i == "-c") file = $(i + 1)
       sub(".*/orvel/", "", file); printf "%7.0f MiB %7.1f s  %s\n", $1 / 1024, $2 + $3, file }' \
  "$ORVEL_CI_COST_COMPILES" | sort -rn | head -5
echo "compiles: $(wc -l <"$ORVEL_CI_COST_COMPILES"), logs in $work"

if [ "${ORVEL_CI_COST_KEEP:-0}" != 1 ]; then
  rm -rf "$work/orvel" "$work/ccache"
fi
exit "$status"
