#!/usr/bin/env bash
# The other release's root entered from clones where users put them: under
# /tmp (which the root covers with a tmpfs of its own), in a path with a
# space, through a symbolic link, on another file system, and under /var/tmp
# as before. The root is a tiny one made of this machine's /usr, so the test
# needs neither the Debian root nor a build: it checks the entry alone.
#   enter_root_test.sh <scripts/enter-root>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail
enter_root=$(realpath "$1")

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: entering a root needs root"
  exit 77
fi
if [ -z "${TALLOWFEN_ENTER_TEST_INSIDE:-}" ]; then
  if ! unshare -m true 2> /dev/null; then
    echo "skipped: cannot make a private mount namespace here (unshare -m)"
    exit 77
  fi
  TALLOWFEN_ENTER_TEST_INSIDE=1 exec unshare -m --propagation private "$0" "$@"
fi

fail() {
  echo "FAIL: $*"
  exit 1
}

scratch=$(mktemp -d /tmp/enter-root.XXXXXX)
far=$(mktemp -d /var/tmp/enter-root.XXXXXX)
# The root holds this machine's /usr: unmount it before anything is removed,
# and never remove across a mount.
cleanup() {
  umount "$scratch/root/usr" "$scratch/other-fs" 2> /dev/null || true
  if findmnt -rn -o TARGET | grep -q "^$scratch/"; then
    echo "left $scratch in place: something is still mounted in it" >&2
  else
    rm -rf --one-file-system "$scratch" "$far"
  fi
}
trap cleanup EXIT

# The root: this machine's /usr, its merged-/usr links, the mount points a
# Debian root has, and a link of the kind a Debian root holds (/var/run).
root=$scratch/root
mkdir -p "$root"/{usr,proc,dev,sys,tmp,etc,run,var/cache}
mount --bind /usr "$root/usr"
mount -o remount,bind,ro "$root/usr"
for link in bin lib lib64 sbin; do
  [ -L "/$link" ] && ln -s "usr/$link" "$root/$link"
done
ln -s /run "$root/var/run"

ccache=$scratch/ccache
mkdir -p "$ccache"
echo cache > "$ccache/marker"

# A clone: a marker at its top and one in the build directory the root sees
# in place of its build/.
make_clone() {  # make_clone <dir>
  mkdir -p "$1/build" "$1/build/debian-13"
  echo "clone at $1" > "$1/marker"
  echo "host build" > "$1/build/marker"
  echo "release build" > "$1/build/debian-13/marker"
}

mkdir -p "$scratch/other-fs"
mount -t tmpfs -o size=1m tmpfs "$scratch/other-fs"

# name | the clone's real place | the path the clone is entered through
cases=(
  "under /tmp, with a space|$scratch/a dir/clone|$scratch/a dir/clone"
  "through a symbolic link|$scratch/a dir/linked|$scratch/link to clone"
  "on another file system|$scratch/other-fs/clone|$scratch/other-fs/clone"
  "outside /tmp|$far/clone|$far/clone"
)
ln -s "$scratch/a dir/linked" "$scratch/link to clone"

for entry in "${cases[@]}"; do
  IFS='|' read -r name place tree <<< "$entry"
  make_clone "$place"
  # The command runs in the root, in the tree; it reports what it sees.
  if ! seen=$("$enter_root" "$root" "$tree" "$tree/build/debian-13" "$ccache" \
    /bin/bash -c 'echo "pwd=$PWD"; cat marker build/marker /var/cache/tallowfen-ccache/marker;
                  echo "ccache=$CCACHE_DIR"; echo "tmp=$(ls -A /tmp | tr "\n" " ")"; ls /proc/self/fd > /dev/null && echo proc' 2>&1); then
    fail "$name: the root could not be entered: $seen"
  fi
  expected="pwd=$tree
clone at $place
release build
cache
ccache=/var/cache/tallowfen-ccache
tmp=$(case $tree in "$scratch"/*) echo "${scratch#/tmp/} " ;; esac)
proc"
  [ "$seen" = "$expected" ] || fail "$name: the root saw
$seen
instead of
$expected"
  echo "ok: $name"
done

# Nothing the entries made stays in the root, and nothing leaked out of it
# onto this machine through the root's own links.
[ -z "$(ls -A "$root/tmp")" ] || fail "the root's /tmp kept $(ls -A "$root/tmp")"
[ "$(findmnt -rn -o TARGET | grep -c "^$root/")" -eq 1 ] ||
  fail "mounts left in the root: $(findmnt -rn -o TARGET | grep "^$root/")"
echo "PASS: the root entered from every kind of clone"
