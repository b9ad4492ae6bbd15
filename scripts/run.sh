#!/usr/bin/env bash
# Sets up the machine, builds Pellucor, installs it into its portable folder
# (PELLUCOR_HOME, default ~/Pellucor), adds its desktop entry to the user's
# applications and starts it there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
home=${PELLUCOR_HOME:-$HOME/Pellucor}
scripts/install.sh build "$home"
home=$(cd -- "$home" && pwd)

applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
install -m 0644 "$home/pellucor.desktop" "$applications/pellucor.desktop"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
Pellucor 已安装到 $home，但本机没有图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）。
可以在虚拟显示中运行：  xvfb-run -a "$home/pellucor"
Pellucor is installed in $home, but there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it on a virtual display:  xvfb-run -a "$home/pellucor"
MSG
  exit 1
fi
exec "$home/pellucor" "$@"
