#!/usr/bin/env bash
# `cmake --install --prefix P` puts every file under P, and a consumer of the
# relocated library finds it through pkg-config with the prefix redefined
# (--define-prefix guesses the prefix two folders above the .pc file, which
# misses with a multiarch libdir such as lib/x86_64-linux-gnu).
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/root
# Staged, so that a file that misses the prefix lands in the stage, not in
# the system.
stage=$tmp/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
outside=$(cd "$stage" && find . -type f -o -type l | sed 's|^\.||' | grep -v "^$prefix/" || true)
if [ -n "$outside" ]; then
  echo "installed outside $prefix:"; echo "$outside"; exit 1
fi
files=$(cd "$stage" && find . -type f -o -type l | wc -l)
mkdir -p "$(dirname "$prefix")" && mv "$stage$prefix" "$prefix"
ls "$prefix"/etc/vexa-member/Install.ini >/dev/null
pc=$(dirname "$(find "$prefix" -name vexdrv.pc | head -n 1)")
cflags=$(PKG_CONFIG_PATH=$pc pkg-config --define-variable=prefix="$prefix" --cflags vexdrv | xargs)
libs=$(PKG_CONFIG_PATH=$pc pkg-config --define-variable=prefix="$prefix" --libs vexdrv | xargs)
[ "$cflags" = "-I$prefix/include" ] || { echo "cflags: $cflags"; exit 1; }
[[ "$libs" == "-L$prefix/lib"*" -lvexdrv" ]] || { echo "libs: $libs"; exit 1; }
echo "all $files files under the prefix"
