#!/bin/sh
# Runs libFuzzer on one fuzz target (or all) for the given number of seconds
# under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh json 300
#   scripts/fuzz.sh all 60
# New interesting inputs are kept in build-fuzz/corpus/<target>; the saved
# seed corpus in fuzz/corpus/<target> is only read.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 <target|all> <seconds>" >&2
  exit 2
fi
target=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

# -O1 and line tables only, so that the build (a third tree, with clang)
# stays a small part of CI; only the libraries the fuzz targets link are
# built.
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DORVEL_FUZZ=ON -DORVEL_SANITIZE=ON >/dev/null

if [ "$target" = all ]; then
  targets=$(sed -n 's/^fuzz_target(\([a-z_0-9]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt" | tr '\n' ' ')
else
  targets=$target
fi

# Every target in one build, so that their libraries compile side by side.
echo "building the fuzz targets"
build_targets=""
for t in $targets; do
  build_targets="$build_targets ${t}_fuzz"
done
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $build_targets

# As many targets at once as there are processors to run them (each fuzzes on
# one thread); each one's output is shown when it ends.
lanes=$(nproc)
set -- $targets
echo "fuzzing $# target(s) for $seconds s each, $lanes at a time"
mkdir -p "$build/logs"
failed=""
while [ $# -gt 0 ]; do
  batch=""
  running=0
  while [ $# -gt 0 ] && [ "$running" -lt "$lanes" ]; do
    t=$1
    shift
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 \
      "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
    # Target names are [a-z_0-9]: safe to name a variable after.
    eval "pid_$t=\$!"
    batch="$batch $t"
    running=$((running + 1))
  done
  for t in $batch; do
    eval "pid=\$pid_$t"
    status=0
    wait "$pid" || status=$?
    echo "== $t (exit $status)"
    cat "$build/logs/$t.log"
    [ "$status" -eq 0 ] || failed="$failed $t"
  done
done
if [ -n "$failed" ]; then
  echo "fuzz: found a fault in:$failed (inputs in $build/artifacts/)" >&2
  exit 1
fi
