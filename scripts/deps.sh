#!/usr/bin/env bash
# Installs, from Debian's archive, what building, running and testing need. Only packages that are
# missing are fetched, so a second run costs one dpkg query.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libdbus-1-dev libbrotli-dev brotli
  libwayland-dev
  # the emoji presentation characters, read at build time
  libicu-dev
  # msgfmt, which compiles the translations
  gettext
  # the web-process sandbox
  bubblewrap xdg-dbus-proxy
  nlohmann-json3-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev nodejs libsqlite3-dev
  # running without a desktop, and the end-to-end tests
  xvfb xauth openbox x11-utils xdotool wmctrl imagemagick dbus dbus-x11 webkit2gtk-driver
  python3 python3-selenium python3-dbus python3-gi gir1.2-gtk-3.0
  at-spi2-core python3-pyatspi weston libweston-10-dev
  # what pages play and show (the package recommends them): H.264/AAC video, colour emoji, and
  # spelling dictionaries (a second language for the tests); the tests' media and locales
  gstreamer1.0-libav gstreamer1.0-plugins-good fonts-noto-color-emoji hunspell-en-us hunspell-de-de
  libenchant-2-dev ffmpeg locales
  # packaging checks
  desktop-file-utils appstream lintian dpkg-dev file
  # the benchmark's network with latency (bench/run.py --latency)
  vde-switch vde-wirefilter iputils-ping iproute2 util-linux
  # the certificate cases make their certificates at test time
  openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
