#!/usr/bin/env bash
# Builds the Debian package from a built tree:
#   packaging/make_deb.sh BUILD_DIR OUT_DIR
# installs the tree (stripped) into a staging root under /usr, takes the
# runtime libraries' packages from dpkg-shlibdeps, and writes
# OUT_DIR/glintora_VERSION_ARCH.deb. Prints the package's path.
set -euo pipefail
umask 022
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
    echo "make_deb.sh: $build is not a configured build tree" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/glintora

cmake --install "$build" --prefix "$stage/usr" --strip >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }

# dpkg-shlibdeps reads the source package's control file.
mkdir -p "$work/debian"
printf 'Source: glintora\n\nPackage: glintora\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e"$stage/usr/bin/glintora" -e"$stage/usr/bin/glintora-tool" 2>"$work/shlibdeps.log") ||
    { cat "$work/shlibdeps.log" >&2; exit 1; }
depends=${shlibs#shlibs:Depends=}

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
# The web view plays clips through GStreamer: H.264 and AAC come from the
# libav plugins, the MP4 demuxer from the good plugins.
cat >"$stage/DEBIAN/control" <<EOF
Package: glintora
Version: $version
Architecture: $arch
Maintainer: The Glintora developers <team@glintora.io>
Installed-Size: $installed_size
Depends: $depends, gstreamer1.0-libav, gstreamer1.0-plugins-good
Recommends: sound-theme-freedesktop
Section: video
Priority: optional
Description: instant replay recorder
 Glintora runs in the background, keeps the last minutes of one monitor and
 any number of audio devices in memory as H.264, HEVC or AV1 video with AAC
 sound, and saves them as an MP4 clip the moment its hotkey is pressed.
 .
 Its window lists the saved clips, plays them, trims, crops and re-mixes
 them and exports the result. glintora-tool runs the same media code from
 the command line.
EOF

deb="$out/glintora_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
