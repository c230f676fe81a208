#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the tool.
set -euo pipefail

# qt6-base-private-dev: the window tests switch Qt's accessibility on, as a screen reader would.
# libacl1-dev: the files layer reads access ACLs to judge another user's link.
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins fonts-dejavu-core
  libminizip-dev zlib1g-dev
  libacl1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
