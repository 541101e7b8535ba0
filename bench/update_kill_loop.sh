#!/bin/sh
# `orvel update --force` killed with SIGKILL at a random moment, many times
# over, against a loopback install site that publishes the program itself;
# then one update left to finish. After every killed run the program under
# its name must be whole (the published bytes) and must run; after the last
# run nothing but the program may be left in its directory, and a killed run
# leaves at most a staged file. Prints how often it did, for the next to clear.
#   bench/update_kill_loop.sh [path/to/orvel] [runs]
# Defaults: the release build's orvel, 120 runs. Needs python3 for the site.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
orvel=$(realpath "${1:-$root/build/src/orvel}")
runs=${2:-120}

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

site="$work/site/cli/latest"
exe="$work/install/orvel"
mkdir -p "$site/linux-x64" "$work/install" "$work/home" "$work/tmp"
cp "$orvel" "$site/linux-x64/orvel"
cp "$orvel" "$exe"
version=$("$orvel" --version | awk '{ print $2 }')
digest=$(sha256sum "$orvel" | cut -d' ' -f1)
printf '{"version":"%s","platforms":{"linux-x64":{"sha256":"%s"}}}\n' "$version" "$digest" >"$site/version.json"

python3 -u -m http.server --bind 127.0.0.1 --directory "$work/site" 0 >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the install site did not start" >&2; exit 1; }

# A home of its own, so that the refresh after each update sees no real skill.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" ORVEL_HOME="$work/home/.orvel" TMPDIR="$work/tmp"
export ORVEL_NO_UPDATE_CHECK=1 ORVEL_INSTALL_BASE_URL="http://127.0.0.1:$port"
cd "$work"

fail() {
  echo "FAIL after run $1: $2" >&2
  ls -la "$work/install" >&2
  exit 1
}

now_us() { echo $(($(date +%s%N) / 1000)); }

# One whole run sets the span in which the kills fall.
start=$(now_us)
"$exe" update --force >/dev/null 2>"$work/first.err" || { cat "$work/first.err" >&2; fail 0 "an uninterrupted update failed"; }
span=$(($(now_us) - start))

staged=0
for run in $(seq "$runs"); do
  delay=$(shuf -i "0-$span" -n 1)
  "$exe" update --force >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  cmp -s "$exe" "$orvel" || fail "$run" "the program is missing or partial"
  "$exe" --version >/dev/null || fail "$run" "the program does not run"
  for f in "$work"/install/.orvel.update.*; do [ -e "$f" ] && staged=$((staged + 1)) && break; done
  other=$(ls -A "$work/install" | grep -v -e '^orvel$' -e '^\.orvel\.update\.[0-9]*$' || true)
  [ -z "$other" ] || fail "$run" "left beside the program: $(echo "$other" | tr '\n' ' ')"
done

"$exe" update --force >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; fail last "the uninterrupted update failed"; }
cmp -s "$exe" "$orvel" || fail last "the program is missing or partial"
left=$(ls -A "$work/install")
[ "$left" = orvel ] || fail last "left beside the program: $(echo "$left" | tr '\n' ' ')"

echo "runs killed: $runs, at 0..$((span / 1000)) ms (one whole update: $((span / 1000)) ms)"
echo "found beside the program after a killed run: a staged file $staged times"
echo "the program was whole and ran after every run; after the last update it is alone in its directory"
