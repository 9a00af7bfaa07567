#!/usr/bin/env bash
# Fetches Debian's speexdsp source package for the Windows cross build and
# unpacks its upstream tarball into DEST (default out/speexdsp). Adds a
# deb-src entry mirroring the binary entries of the Debian archive already
# configured (same URIs, suites, components and key). Safe to run again:
# an unpacked tree is reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/out/speexdsp}
mkdir -p "$dest"
if [ -f "$dest/src/libspeexdsp/mdf.c" ]; then
  echo "fetch-speexdsp-source: using $dest/src"
  exit 0
fi

binsrc=/etc/apt/sources.list.d/debian.sources
srcsrc=/etc/apt/sources.list.d/debian-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  [ -f "$binsrc" ] || { echo "fetch-speexdsp-source: no $binsrc to mirror"; exit 1; }
  # Each stanza of the binary file again, as a source stanza.
  sed -e 's/^Types:.*/Types: deb-src/' "$binsrc" >"$srcsrc.tmp"
  mv "$srcsrc.tmp" "$srcsrc"
  apt-get update -q
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only speexdsp >/dev/null)
orig=$(ls "$work"/speexdsp_*.orig.tar.* | head -n1)
[ -n "$orig" ] || { echo "fetch-speexdsp-source: no orig tarball"; exit 1; }
rm -rf "$dest/src" && mkdir -p "$dest/src"
tar -xf "$orig" -C "$dest/src" --strip-components=1
basename "$orig" >"$dest/VERSION"
echo "fetch-speexdsp-source: unpacked $(basename "$orig") into $dest/src"
