#!/usr/bin/env bash
# Unpacks Debian's chrony package into DEST for the feed tests, which run
# DEST/usr/sbin/chronyd (only through chrony_session.sh: with -x, without the
# right to set the clock) and DEST/usr/bin/chronyc from there. Never installs
# it, and runs nothing of it: the installed package starts a service that
# sets the clock. Does nothing when DEST already holds both programs.
# Usage: unpack_chrony.sh DEST
set -euo pipefail
dest=$1
if [ -x "$dest/usr/sbin/chronyd" ] && [ -x "$dest/usr/bin/chronyc" ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt downloads as its own user (_apt) when it can write the folder.
if [ -z "$sudo" ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi

# Lists never fetched, cleaned away (as in container images) or old enough
# that the mirror no longer has the version they name: fetch them, try again.
if ! (cd "$work" && apt-get download -q chrony); then
  echo "unpack-chrony: fetching the package lists and trying again"
  $sudo apt-get update -qq
  (cd "$work" && apt-get download -q chrony)
fi
deb=("$work"/chrony_*.deb)

# Into a folder beside DEST first, so that DEST is whole or absent.
rm -rf "$dest" "$dest.partial"
mkdir -p "$dest.partial"
dpkg -x "${deb[0]}" "$dest.partial"
mv "$dest.partial" "$dest"
echo "unpack-chrony: chrony $(dpkg-deb -f "${deb[0]}" Version) in $dest"
