#!/usr/bin/env bash
# Runs one command as root under Debian's own kernel in a qemu guest (software
# emulation) and exits with its status. The guest sees the host's / read-only
# under a writable overlay (a tmpfs), a fresh /tmp, and the folders given with
# --share at the same paths, writable. Its output is the command's; the
# kernel's console goes to the cache folder's console.log (the last guest's:
# guests may run side by side, each writes its own until it ends).
#
#   scripts/guest.sh [options] [--] command [args...]
#     --share DIR        show DIR writable at the same path (repeatable)
#     --udev             start udev before the command (and settle it)
#     --usb-serial PTY   an FTDI USB serial adapter (qemu usb-serial) on the
#                        host's PTY, seen as /dev/ttyUSB0; qemu device id "ftdi"
#     --monitor SOCKET   qemu's monitor on a Unix socket (device_del ftdi, ...)
#     --cpus N --mem MB  the guest's CPUs (default 2) and memory (default 2048)
#     --timeout S        qemu is stopped after S seconds (default 1800): status 124
#     --prepare          only fetch the kernel and build the initramfs
# Environment: VEXA_GUEST_CACHE, the cache folder (default build/guest).
#
# The kernel's image and modules come out of Debian's package with apt-get
# download and dpkg-deb -x; nothing is installed, so the host's /boot, boot
# loader and initramfs stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VEXA_GUEST_CACHE:-$root/build/guest}
shares=() udev=0 usb_serial= monitor= cpus=2 mem=2048 limit=1800 prepare_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --share) shares+=("$(realpath "$2")"); shift 2 ;;
    --udev) udev=1; shift ;;
    --usb-serial) usb_serial=$(realpath "$2"); shift 2 ;;
    --monitor) monitor=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    --) shift; break ;;
    -*) echo "guest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || [ $prepare_only = 1 ] || { echo "usage: guest.sh [options] [--] command [args...]" >&2; exit 2; }

# The kernel of Debian's linux-image-amd64, unpacked once per version.
prepare_kernel() {
  local pkg
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
  [ -n "$pkg" ] || { echo "guest.sh: apt knows no linux-image-amd64" >&2; exit 1; }
  version=${pkg#linux-image-}
  kernel=$cache/$version
  [ -f "$kernel/ready" ] && return
  echo "guest.sh: unpacking $pkg into $kernel" >&2
  rm -rf "$kernel"
  mkdir -p "$kernel/deb"
  (cd "$kernel/deb" && apt-get download -q "$pkg" >/dev/null 2>&1) ||
    { echo "guest.sh: apt-get download $pkg failed" >&2; exit 1; }
  dpkg-deb -x "$kernel"/deb/*.deb "$kernel/root"
  rm -rf "$kernel/deb"
  # modules.dep is made by the package's postinst, which does not run here.
  depmod -b "$kernel/root" "$version"
  build_initramfs
  touch "$kernel/ready"
}

# busybox-static as /init's shell plus the modules that reach the root.
build_initramfs() {
  local ir=$kernel/initramfs mods=$kernel/root/lib/modules/$version m
  rm -rf "$ir"
  mkdir -p "$ir"/{bin,dev,proc,sys,lower,upper,newroot,modules}
  cp /bin/busybox "$ir/bin/busybox"
  ln -s busybox "$ir/bin/sh"
  for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet \
    9pnet_virtio 9p overlay; do
    find "$mods/kernel" -name "$m.ko" -exec cp {} "$ir/modules/" \;
    [ -f "$ir/modules/$m.ko" ] || grep -q "/$m.ko$" "$mods/modules.builtin" ||
      { echo "guest.sh: module $m missing from the kernel package" >&2; exit 1; }
  done
  cat >"$ir/init" <<'INIT'
#!/bin/sh
# Host root over 9p, read-only, under an overlay with a tmpfs on top.
PATH=/bin
busybox mount -t proc proc /proc
busybox mount -t devtmpfs dev /dev
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet \
  9pnet_virtio 9p overlay; do
  [ -f /modules/$m.ko ] && busybox insmod /modules/$m.ko
done
o=trans=virtio,version=9p2000.L,msize=512000,cache=loose
busybox mount -t 9p -o ro,$o root /lower || { echo "guest: no root share" >/dev/ttyS1; busybox poweroff -f; }
busybox mount -t tmpfs -o size=1024m upper /upper
busybox mkdir -p /upper/data /upper/work
busybox mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work root /newroot
busybox mkdir -p /newroot/usr/lib/modules
busybox mount -t 9p -o ro,$o modules /newroot/usr/lib/modules
busybox mount -t tmpfs -o mode=755 run /newroot/run
busybox mkdir /newroot/run/guest
busybox mount -t 9p -o $o ctl /newroot/run/guest
busybox umount /proc
exec busybox switch_root /newroot /bin/bash /run/guest/stage2
INIT
  chmod +x "$ir/init"
  (cd "$ir" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$kernel/initramfs.gz")
}

prepare_kernel
[ $prepare_only = 1 ] && exit 0
# The guest's /tmp is a fresh tmpfs: a tree or a cache folder (its kept Wine
# prefix) that lives under the host's /tmp is shown at its path.
case "$PWD/" in
  /tmp/*) shares+=("$(git -C "$PWD" rev-parse --show-toplevel 2>/dev/null || echo "$PWD")") ;;
esac
cache_real=$(realpath "$cache")
case "$cache_real/" in
  /tmp/*)
    shown=0
    for s in "${shares[@]}"; do [[ $cache_real/ == "$s"/* ]] && shown=1; done
    [ $shown = 1 ] || shares+=("$cache_real")
    ;;
esac

work=$(mktemp -d /tmp/vexa-guest.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ctl"
# Stage two runs on the host's own programs, with the control folder at /run/guest.
{
  echo '#!/bin/bash'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
  echo 'mkdir -p /dev/pts /dev/shm; mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts'
  echo 'mount -t tmpfs tmp /dev/shm; mount -t tmpfs -o mode=1777 tmp /tmp'
  echo 'mkdir -p /run/lock /run/user; hostname vexa-guest; ip link set lo up 2>/dev/null'
  local_i=0
  for s in "${shares[@]}"; do
    echo "mkdir -p '$s'; mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share$local_i '$s'"
    local_i=$((local_i + 1))
  done
  if [ $udev = 1 ]; then
    echo '/lib/systemd/systemd-udevd --daemon 2>/dev/ttyS1'
    echo 'udevadm trigger --action=add 2>/dev/ttyS1; udevadm settle 2>/dev/ttyS1'
  fi
  echo 'stty -F /dev/ttyS0 raw -echo -onlcr 2>/dev/null'
  echo 'bash /run/guest/command </dev/null >/dev/ttyS0 2>&1; echo $? >/run/guest/status'
  echo 'sync; exec busybox poweroff -f'
} >"$work/ctl/stage2"
# The command, in the caller's folder with the caller's environment.
{
  export -p | grep -Ev '^declare -x (PWD|OLDPWD|SHLVL|_|DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR|TMPDIR)='
  printf 'cd %q || exit 125\n' "$PWD"
  printf '%q ' "$@"
  echo
} >"$work/ctl/command"

args=(-accel tcg,thread=multi -cpu max,-smap -smp "$cpus" -m "$mem" -nodefaults -no-user-config -display none
  -no-reboot -kernel "$kernel/root/boot/vmlinuz-$version" -initrd "$kernel/initramfs.gz"
  -append "console=ttyS1 quiet panic=-1 sysrq_always_enabled=1"
  -chardev stdio,id=out,signal=off -serial chardev:out -serial "file:$work/console.log"
  -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap
  -virtfs "local,path=$kernel/root/lib/modules,mount_tag=modules,security_model=none,readonly=on"
  -virtfs "local,path=$work/ctl,mount_tag=ctl,security_model=none")
i=0
for s in "${shares[@]}"; do
  args+=(-virtfs "local,path=$s,mount_tag=share$i,security_model=none,multidevs=remap")
  i=$((i + 1))
done
if [ -n "$usb_serial" ]; then
  args+=(-device qemu-xhci,id=xhci -chardev "serial,id=ftdiline,path=$usb_serial"
    -device usb-serial,id=ftdi,bus=xhci.0,chardev=ftdiline)
fi
[ -n "$monitor" ] && args+=(-monitor "unix:$monitor,server=on,wait=off")

rc=0
timeout "$limit" qemu-system-x86_64 "${args[@]}" </dev/null || rc=$?
cp "$work/console.log" "$cache/console.log" 2>/dev/null || true
if [ ! -s "$work/ctl/status" ]; then
  echo "guest.sh: the guest ended without the command's status (qemu exit $rc); console:" >&2
  tail -n 30 "$work/console.log" >&2
  [ $rc = 124 ] && exit 124
  exit 125
fi
exit "$(cat "$work/ctl/status")"
