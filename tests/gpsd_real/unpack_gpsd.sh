#!/usr/bin/env bash
# Unpacks Debian's gpsd into DEST for the tests that read the real daemon,
# with the libraries it needs that this machine lacks (libbluetooth3 and
# libusb-1.0-0 on a fresh Debian 12) beside it in DEST/usr/lib/<triplet>.
# Never installs it: the installed package starts a service and adds a user.
# gpsd runs only through gpsd_session.sh: in the foreground, in a private IPC
# namespace, without the right to set the clock. Does nothing when DEST
# already holds a gpsd that finds all its libraries.
# Usage: unpack_gpsd.sh DEST
set -euo pipefail
dest=$1
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)

# The sonames gpsd cannot find with DEST's libraries on the path.
missing_libraries() {
  LD_LIBRARY_PATH="$1/usr/lib/$triplet" ldd "$1/usr/sbin/gpsd" | awk '$3 == "not" && $4 == "found" { print $1 }'
}

if [ -x "$dest/usr/sbin/gpsd" ] && [ -z "$(missing_libraries "$dest")" ]; then
  exit 0
fi

# The package holding each library Debian's gpsd links, for those a machine
# may lack; anything else missing is reported rather than guessed at.
package_of() {
  case $1 in
    libbluetooth.so.3) echo libbluetooth3 ;;
    libusb-1.0.so.0) echo libusb-1.0-0 ;;
    libdbus-1.so.3) echo libdbus-1-3 ;;
    libcap.so.2) echo libcap2 ;;
    libsystemd.so.0) echo libsystemd0 ;;
    libgcrypt.so.20) echo libgcrypt20 ;;
    libgpg-error.so.0) echo libgpg-error0 ;;
    liblz4.so.1) echo liblz4-1 ;;
    liblzma.so.5) echo liblzma5 ;;
    libzstd.so.1) echo libzstd1 ;;
    *) return 1 ;;
  esac
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user (_apt) when it can write the folder.
if [ -z "$sudo" ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi

# Lists never fetched, cleaned away (as in container images) or old enough
# that the mirror no longer has the version they name: fetch them, try again.
download() {
  if ! (cd "$work" && apt-get download -q "$@"); then
    echo "unpack-gpsd: fetching the package lists and trying again"
    $sudo apt-get update -qq
    (cd "$work" && apt-get download -q "$@")
  fi
}

# Into a folder beside DEST first, so that DEST is whole or absent.
rm -rf "$dest" "$dest.partial"
mkdir -p "$dest.partial"
download gpsd libbluetooth3
for deb in "$work"/*.deb; do dpkg -x "$deb" "$dest.partial"; done

packages=()
while read -r soname; do
  [ -n "$soname" ] || continue
  if ! package=$(package_of "$soname"); then
    echo "unpack-gpsd: gpsd needs $soname, and no package for it is known here" >&2
    exit 1
  fi
  packages+=("$package")
done < <(missing_libraries "$dest.partial")
if [ ${#packages[@]} -gt 0 ]; then
  rm -f "$work"/*.deb
  download "${packages[@]}"
  for deb in "$work"/*.deb; do dpkg -x "$deb" "$dest.partial"; done
fi
# Libraries from /lib (older packages' place) join the others.
if [ -d "$dest.partial/lib/$triplet" ]; then
  mkdir -p "$dest.partial/usr/lib/$triplet"
  cp -a "$dest.partial/lib/$triplet/." "$dest.partial/usr/lib/$triplet/"
fi
still=$(missing_libraries "$dest.partial")
if [ -n "$still" ]; then
  echo "unpack-gpsd: gpsd still lacks: $still" >&2
  exit 1
fi
mv "$dest.partial" "$dest"
echo "unpack-gpsd: gpsd $(LD_LIBRARY_PATH="$dest/usr/lib/$triplet" "$dest/usr/sbin/gpsd" -V | sed "s/^[^:]*: //") in $dest" \
  "${packages[*]:+(with ${packages[*]})}"
