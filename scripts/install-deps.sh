#!/bin/sh
# Installs every Debian 12 package that building, testing, fuzzing and benchmarking orvel needs.
# Safe to run again: apt-get skips what is already installed.
set -eu

packages="
  build-essential g++ cmake ninja-build pkg-config git ca-certificates ccache
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libtomlplusplus-dev
  libgit2-dev libre2-dev libsodium-dev libutf8proc-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  hyperfine ripgrep
  bash zsh fish elvish jq
"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
fi
