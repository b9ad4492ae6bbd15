#!/usr/bin/env bash
# Installs the built program into a portable application folder:
#   scripts/install.sh BUILD_DIR DEST
# Only program files are replaced; Tessfold.ini, Tessfold.dat and the
# keyrings in Encrypt/ are never touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$1
dest=$2

engine=$(command -v gpg1 || true)
if [ -z "$engine" ]; then
  echo "install: gpg1 is not installed (run scripts/setup.sh)" >&2
  exit 1
fi

mkdir -p "$dest"
install -m 0755 "$build/app/pellucor" "$dest/pellucor.new"
mv -f "$dest/pellucor.new" "$dest/pellucor"

mkdir -p "$dest/Encrypt"
chmod 0700 "$dest/Encrypt"
ln -sfn "$engine" "$dest/Encrypt/gpg"
install -m 0600 "$root/res/gpg.conf" "$dest/Encrypt/gpg.conf"
