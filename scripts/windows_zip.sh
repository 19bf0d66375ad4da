#!/usr/bin/env bash
# vexdrv-windows-<version>.zip for Windows integrators, into OUT-DIR:
#   x64/ and x86/: vexdrv.dll, vexdrv.lib (Microsoft linker), libvexdrv.dll.a
#                  (MinGW), vexdrv.def, vexctl.exe
#   include/:      vexdrv.h, vexdrv_status.h, vexdrv_linux.h
#   README.md:     docs/windows.md
# Usage: windows_zip.sh OUT-DIR (after make windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:?usage: windows_zip.sh OUT-DIR}" && cd "$1" && pwd)
version=$(sed -n 's/^project(vexa .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
name=vexdrv-windows-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/include"
for arch in x64 x86; do
  build=$root/build/windows-$arch
  mkdir -p "$stage/$name/$arch"
  cp "$build/vexdrv/vexdrv.dll" "$build/vexdrv/implib/vexdrv.lib" "$build/vexdrv/implib/libvexdrv.dll.a" \
    "$build/vexdrv/vexdrv.def" "$build/tools/vexctl/vexctl.exe" "$stage/$name/$arch/"
done
# Shipped without debug information (the build folders keep it).
strip_for() { [ "$1" = x64 ] && echo x86_64-w64-mingw32-strip || echo i686-w64-mingw32-strip; }
for arch in x64 x86; do
  "$(strip_for $arch)" --strip-debug "$stage/$name/$arch/vexdrv.dll" "$stage/$name/$arch/vexctl.exe"
done
cp "$root/vexdrv/include/vexdrv.h" "$root/vexdrv/include/vexdrv_status.h" "$root/vexdrv/include/vexdrv_linux.h" \
  "$stage/$name/include/"
cp "$root/docs/windows.md" "$stage/$name/README.md"
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -X "$out/$name.zip" "$name")
echo "$out/$name.zip"
