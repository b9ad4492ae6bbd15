#!/usr/bin/env bash
# Installs the Debian packages Pellucor needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  gnupg1 gnupg
  libsqlcipher-dev libzip-dev zlib1g-dev libssl-dev
  qt6-base-dev qt6-svg-dev  # widgets; the SVG icons and pictures
  libgtest-dev
  clang libclang-rt-14-dev  # the ThreadSanitizer build of the engine tests
  xvfb xauth fonts-wqy-microhei unzip
  unicode-data bzip2  # the Unihan readings the pinyin table is made from
  openssl  # the container tests check against its cipher
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
