#!/usr/bin/env bash
# Runs a program against fake devices: umockdev supplies /sys and /dev, and a
# private mount namespace lets the fake device nodes be mounted (as tmpfs)
# without touching the machine's own mount table.
#
#   run_in_testbed.sh --probe
#       exit 0 when this machine can do that, else 77 with the reason on stderr
#   run_in_testbed.sh [--device FILE]... [--mount SOURCE DIR]... [--hide-mtab SCRATCH] -- PROGRAM
#       SCRATCH is an empty directory used to build an /etc without "mtab"
set -euo pipefail

unavailable() {
  echo "$*" >&2
  exit 77
}

probe() {
  local tool
  for tool in unshare mount umount umockdev-run; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
  done
  local dir out
  dir=$(mktemp -d)
  if ! out=$(unshare --mount --propagation private -- bash "$0" --probe-namespace "$dir" 2>&1); then
    rmdir "$dir"
    unavailable "cannot mount in a private mount namespace (root needed): $out"
  fi
  rmdir "$dir"
  out=$(umockdev-run -- true 2>&1) || unavailable "umockdev-run does not work here: $out"
  exit 0
}

# Util-linux no longer writes /etc/mtab; where it is not the kernel's table,
# show the kernel's table of this namespace there.
link_mtab() {
  if ! [ /etc/mtab -ef /proc/self/mounts ]; then
    mount --bind "/proc/$$/mounts" /etc/mtab
  fi
}

case "${1:-}" in
  --probe)
    probe
    ;;
  --probe-namespace)
    mount --make-rprivate /
    link_mtab
    mount -t tmpfs /dev/memsticks-probe "$2"
    grep -q '^/dev/memsticks-probe ' /etc/mtab || { echo "/etc/mtab does not show this namespace's mounts"; exit 1; }
    exit 0
    ;;
  --in-namespace)
    shift
    ;;
  *)
    exec unshare --mount --propagation private -- bash "$0" --in-namespace "$@"
    ;;
esac

mount --make-rprivate /
link_mtab
devices=()
hide_mtab=""
while [ $# -gt 0 ]; do
  case "$1" in
    --device) devices+=(--device "$2"); shift 2 ;;
    --mount) mount -t tmpfs "$2" "$3"; shift 3 ;;
    --hide-mtab) hide_mtab=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "no program given" >&2; exit 2; }

if [ -n "$hide_mtab" ]; then
  mount -t tmpfs etc-without-mtab "$hide_mtab"
  cp -a /etc/. "$hide_mtab"/
  rm "$hide_mtab/mtab"
  mount --bind "$hide_mtab" /etc
  [ ! -e /etc/mtab ] || { echo "/etc/mtab is still there" >&2; exit 2; }
fi

exec umockdev-run "${devices[@]}" -- "$1"
