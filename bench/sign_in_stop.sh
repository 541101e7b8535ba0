#!/bin/bash
# Ctrl-C at `orvel auth login`'s code prompt, once a launcher (`xdg-open`)
# has started the browser in a session of its own and returned, as
# launchers do when no browser is running: how long from the signal (sent
# to orvel's job, as the terminal sends it) to orvel's end, as a median and
# the slowest of the runs, and in how many the browser was still running
# afterwards.
#   bench/sign_in_stop.sh [path/to/orvel] [runs]
# Defaults: the release build's orvel, 20 runs.
set -eu
set -m  # every run a job of its own, with Ctrl-C's default action

root=$(cd "$(dirname "$0")/.." && pwd)
orvel=$(realpath "${1:-$root/build/src/orvel}")
runs=${2:-20}

work=$(mktemp -d)
cleanup() {
  exec 3>&- || true
  for pid in $(cat "$work/pids" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/xdg-open" <<'EOF'
#!/bin/sh
setsid sh -c 'echo $$ >>"$0/pids"; exec sleep 300' "$BENCH_WORK" </dev/null >/dev/null 2>&1 &
EOF
chmod +x "$work/bin/xdg-open"
mkfifo "$work/input"
# Held open, so that the prompt waits for a code that never comes.
exec 3<>"$work/input"

export BENCH_WORK="$work" HOME="$work/home" ORVEL_HOME="$work/home" XDG_CONFIG_HOME="$work/home"
export ORVEL_NO_UPDATE_CHECK=1 ORVEL_AUTH_BASE_URL=http://127.0.0.1:9
unset ORVEL_BROWSER ORVEL_BROWSER_LAUNCH_LOG DBUS_SESSION_BUS_ADDRESS
PATH="$work/bin:/usr/bin:/bin"

# Whether the process `$1` runs `sleep` (a zombie has ended).
runs_sleep() {
  awk '{ exit !($2 == "(sleep)" && $3 != "Z") }' "/proc/$1/stat" 2>/dev/null
}

times=()
alive=0
for _ in $(seq "$runs"); do
  : >"$work/pids"
  PATH="$PATH" "$orvel" auth login <"$work/input" >"$work/out" 2>&1 &
  pid=$!
  until grep -q 'Browser code: ' "$work/out" 2>/dev/null && [ -s "$work/pids" ] &&
    runs_sleep "$(head -n 1 "$work/pids")"; do
    sleep 0.01
  done
  start=$(date +%s%N)
  kill -INT -- "-$pid"
  { wait "$pid"; } 2>/dev/null || true
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
  browser=$(head -n 1 "$work/pids")
  if runs_sleep "$browser"; then
    alive=$((alive + 1))
    kill -KILL "$browser"
  fi
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(((${#sorted[@]} - 1) / 2))]}
slowest=${sorted[$((${#sorted[@]} - 1))]}
printf 'Ctrl-C at the code prompt to exit: median %d.%03d ms, slowest %d.%03d ms (%d runs)\n' \
  $((median / 1000)) $((median % 1000)) $((slowest / 1000)) $((slowest % 1000)) "$runs"
printf 'browser still running afterwards: %d of %d\n' "$alive" "$runs"
