#!/usr/bin/env bash
# Installs every Debian package the engine builds and tests with. Idempotent:
# apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build and test tools
  build-essential cmake ninja-build ccache mold clang pkgconf
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # window, input, audio; zenity is the desktop's file chooser
  libsdl2-dev libx11-dev zenity
  # OpenGL / EGL (Mesa)
  libgl-dev libopengl-dev libegl-dev libgles-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  xvfb xauth
  # xdpyinfo: the tests' own X servers are asked to answer before use
  x11-utils
  # a window manager for the window tests that need one
  openbox
  # presses keys in the file chooser's test
  xdotool
  # images and compression
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libbz2-dev
  libzip-dev zipcmp zipmerge ziptool
  # data, fonts, overlay, physics
  libjson-c-dev libfreetype-dev fonts-dejavu-core libimgui-dev libbox2d-dev
  # sound
  libogg-dev libvorbis-dev
  # network
  libcurl4-openssl-dev libssl-dev
  # a real WebSocket peer for the client and server tests
  nodejs node-ws
  # video
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # crash reports
  libunwind-dev
  # benchmark peer only: bench_mixer compiles ../shared/peers/almix.c against it;
  # the engine never links it
  libopenal-dev
  # script interpreters the VM benchmark times itself against (run as separate processes)
  lua5.4 luajit
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
APT=(-o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get "${APT[@]}" update -qq
$SUDO apt-get "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
