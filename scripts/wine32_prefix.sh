#!/usr/bin/env bash
# The 32-bit Wine prefix the guests' wine32 runs use (the x86 steps of
# scripts/windows_test.sh and guest_test.sh wine-hid), made once per version of
# wine32 and kept in the guest cache (build/guest/wine32-prefix-VERSION); prints
# its path. It is made here where this kernel runs wine32 (seconds), else once in
# a guest (minutes under emulation). The guests see it through their overlay, so
# what Wine writes there stays in the guest and the kept prefix never changes.
# With SDL on, Wine's HID bus leaves hidraw devices to its SDL bus, which takes
# only game controllers: the reader would never reach SetupAPI, so it is off.
#
#   scripts/wine32_prefix.sh             the prefix's path, made if missing
#   scripts/wine32_prefix.sh --make DIR  make a prefix at DIR here
#   scripts/wine32_prefix.sh --make-copy DIR  make one in this system's /tmp and
#                                        copy it to DIR (the guest's part: its
#                                        /tmp is memory, DIR a share, where
#                                        Wine's many small writes take twice as long)
# VEXA_WINE_PREFIX_IN_GUEST=1 makes it in a guest even where this kernel runs wine32.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VEXA_GUEST_CACHE:-$root/build/guest}
wine=/usr/lib/wine/wine

make_prefix() {
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  timeout 300 $wine wineboot -i &&
    $wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 /f &&
    timeout 60 /usr/lib/wine/wineserver -w
}

if [ "${1:-}" = --make ]; then
  make_prefix "$2" >"$2.log" 2>&1 || { cat "$2.log" >&2; exit 1; }
  exit 0
fi
if [ "${1:-}" = --make-copy ]; then
  here=$(mktemp -d /tmp/vexa-wine32-prefix.XXXXXX)
  make_prefix "$here/prefix" >"$here/log" 2>&1 || { cat "$here/log" >&2; exit 1; }
  tar -C "$here/prefix" -cf - . | tar -C "$2" -xf -
  exit 0
fi

version=$(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null) ||
  { echo "wine32_prefix.sh: wine32:i386 is not installed" >&2; exit 1; }
prefix=$cache/wine32-prefix-${version//[^A-Za-z0-9.+~-]/_}
if [ ! -f "$prefix/.vexa-ready" ]; then
  mkdir -p "$cache"
  new=$(mktemp -d "$prefix.new.XXXXXX")
  rc=0
  if [ "${VEXA_WINE_PREFIX_IN_GUEST:-0}" != 1 ] && $wine --version >/dev/null 2>&1; then
    "$0" --make "$new" >&2 || rc=$?
  else
    echo "wine32_prefix.sh: making the prefix in a guest (once for wine32 $version)" >&2
    "$root/scripts/guest.sh" --share "$cache" -- bash "$0" --make-copy "$new" >&2 || rc=$?
  fi
  if [ $rc != 0 ]; then
    rm -rf "$new" "$new.log"
    echo "wine32_prefix.sh: could not make the prefix" >&2
    exit 1
  fi
  rm -f "$new.log"
  touch "$new/.vexa-ready"
  # Another run may have made one meanwhile: either is good, keep the first.
  if ! mv -T "$new" "$prefix" 2>/dev/null; then
    rm -rf "$new"
  fi
  [ -f "$prefix/.vexa-ready" ] || { echo "wine32_prefix.sh: no prefix at $prefix" >&2; exit 1; }
fi
echo "$prefix"
