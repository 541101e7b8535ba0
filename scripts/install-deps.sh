#!/bin/sh
# Installs every Debian 12 package that building, testing, fuzzing and benchmarking orvel needs.
# Safe to run again: apt-get skips what is already installed.
set -eu

packages="
  build-essential g++ cmake ninja-build pkg-config git ca-certificates ccache lld
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libtomlplusplus-dev
  libgit2-dev libre2-dev libsodium-dev libutf8proc-dev libhowardhinnant-date-dev
  unicode-data
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  hyperfine ripgrep time
  openssh-client
  bash zsh fish elvish jq
  gnome-keyring libsecret-tools dbus
"

export DEBIAN_FRONTEND=noninteractive
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "install-deps: these packages are missing, and installing them needs root:" >&2
    echo "  $missing" >&2
    echo "Run this script as root, or have an administrator run:" >&2
    echo "  apt-get install --no-install-recommends$missing" >&2
    exit 1
  fi
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
fi
