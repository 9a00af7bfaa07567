#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Run as root on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config default-jdk-headless
  # libraries the library calls
  libspeexdsp-dev libpulse-dev libminiupnpc-dev libx11-dev libxss-dev libsonic-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev junit5 clang libclang-rt-14-dev
  # sound server for the real tests
  pulseaudio pulseaudio-utils
  # the second sound server for the same tests (without recommends, like
  # everything here: its ALSA plugin package conflicts with pulseaudio)
  pipewire pipewire-pulse wireplumber
  # X server, window manager and input tool for the desktop tests
  xvfb xauth openbox xdotool x11-utils
  # idle time on Wayland: headless compositors, their input tools, the
  # protocol files and the headers of the libraries loaded at run time
  sway wtype kwin-wayland mutter libwayland-dev wayland-protocols plasma-wayland-protocols
  libdbus-1-dev python3-dbus util-linux
  # real-time audio threads for an ordinary user: rtkit on a private system
  # bus with a stand-in polkit authority (python3-dbus, python3-gi)
  rtkit dbus-daemon dbus-bin python3-gi xdg-desktop-portal
  # a UPnP gateway inside network namespaces
  miniupnpd miniupnpd-nftables nftables iproute2 python3
  # sample calls for the main job and the enhancer tests
  espeak-ng sox
  # Windows cross build and its test host
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 dpkg-dev
  # misc
  procps psmisc binutils file
  # a minimal Debian root for the bare-machine test
  mmdebstrap
  # the offline Maven recipes (Debian's Maven and the plugins a compile needs)
  maven libmaven-resources-plugin-java libmaven-compiler-plugin-java libmaven-install-plugin-java
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# The gateway package must never start its system service here.
echo 'miniupnpd miniupnpd/start_daemon boolean false' | debconf-set-selections 2>/dev/null || true
echo "install-deps: installing ${missing[*]}"
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
