#!/usr/bin/env bash
# Installs the built program into a portable application folder:
#   scripts/install.sh BUILD_DIR DEST
# Only program files are replaced; Tessfold.ini, Tessfold.dat and the
# keyrings in Encrypt/ are never touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Absolute from here on, so no path can be taken for an option.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
build=$(absolute "$1")
dest=$(absolute "$2")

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

# The desktop entry. Menus read its values with backslash escapes, and
# Exec's argument must be quoted when it holds a blank, a quote or another
# character the launcher would take apart.
string_value() {
  local v=${1//\\/\\\\}
  v=${v//$'\n'/\\n}
  v=${v//$'\t'/\\t}
  v=${v//$'\r'/\\r}
  printf '%s' "$v"
}
exec_value() {
  local p=${1//%/%%}
  local reserved=$' \t\n"\'\\><~|&;$*?#()`'
  if [[ $p == *["$reserved"]* ]]; then
    p=${p//\\/\\\\}
    p=${p//\"/\\\"}
    p=${p//\`/\\\`}
    p=${p//\$/\\\$}
    p="\"$p\""
  fi
  string_value "$p"
}

install -m 0644 "$root/res/icons/app.svg" "$dest/pellucor.svg"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf 'Exec=%s\n' "$(exec_value "$dest/pellucor")" ;;
    Icon=*) printf 'Icon=%s\n' "$(string_value "$dest/pellucor.svg")" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$root/res/pellucor.desktop" > "$dest/pellucor.desktop.new"
chmod 0644 "$dest/pellucor.desktop.new"
mv -f "$dest/pellucor.desktop.new" "$dest/pellucor.desktop"
