#!/usr/bin/env bash
# Builds the Debian package from the build folder into a temporary folder and
# checks it without ever installing it: its name, fields and contents
# (dpkg-deb), its maintainer scripts (read, never run), lintian when present,
# and the programs unpacked with dpkg -x and run from there.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

deb=$work/out/horalink_${version}_$(dpkg --print-architecture).deb
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || [ ! -f "$deb" ]; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack made no $(basename "$deb")" >&2
  exit 1
fi
pass "cpack made $(basename "$deb")"

# ---- Fields ----
field() { dpkg-deb --field "$deb" "$1"; }
for expected in "Package=horalink" "Version=$version" "Architecture=$(dpkg --print-architecture)" \
  "Section=utils" "Priority=optional" \
  "Maintainer=Horalink maintainers <maintainers@users.noreply.c-seed-b4500a21.example>"; do
  name=${expected%%=*}
  [ "$(field "$name")" = "${expected#*=}" ] && pass "$name: ${expected#*=}" || fail "$name: $(field "$name")"
done
# The description as apt shows it: the summary, then the body line for line
# as package.cmake writes it (no CMake list's semicolons in place of its
# quotes and spaces), each line indented by one space.
description=$(field Description)
summary="keeps the clock set from a GPS clock on a serial port"
body=$(sed -n '/^set(CPACK_PACKAGE_DESCRIPTION \[=\[$/,/^\]=\])$/p' "$here/../../dist/package.cmake" | sed '1d;$d;s/^/ /')
if [ -n "$body" ] && [ "$description" = "$summary"$'\n'"$body" ]; then
  pass "Description: the summary and $(wc -l <<<"$body") lines"
else
  fail "Description differs (- expected, + packaged):"
  diff <(echo "$summary"$'\n'"$body") <(echo "$description") >&2 || true
fi
grep -qF ' run "adduser NAME horalink-clock", then that user logs in again.' <<<"$description" ||
  fail "the description's adduser line is not whole"
depends=$(field Depends)
depend_names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends")
# Found by dpkg-shlibdeps from the programs themselves, and the two we name.
missing=""
for needed in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6dbus6 libsystemd0 adduser libcap2-bin qt6-qpa-plugins; do
  grep -qxF "$needed" <<<"$depend_names" || missing="$missing $needed"
done
[ -z "$missing" ] && pass "Depends: $depends" || fail "Depends lacks$missing: $depends"
[ "$(field Recommends)" = qt6-wayland ] && pass "Recommends: qt6-wayland" ||
  fail "Recommends: $(field Recommends)"

# ---- Contents: the install tree under /usr, owned by root ----
dpkg-deb --contents "$deb" >"$work/contents"
paths=$(awk '{ print $6 }' "$work/contents" | LC_ALL=C sort)
expected="./usr/
./usr/bin/
./usr/bin/clocksim
./usr/bin/horalink
./usr/bin/horalink-sync
./usr/lib/
./usr/lib/horalink/
./usr/lib/horalink/horalink
./usr/lib/horalink/horalink-settime
./usr/lib/horalink/horalink.HLP
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/horalink-feed@.service
./usr/lib/systemd/system/horalink-sync@.service
./usr/lib/systemd/system/horalink-sync@.timer
./usr/lib/sysusers.d/
./usr/lib/sysusers.d/horalink.conf
./usr/lib/udev/
./usr/lib/udev/rules.d/
./usr/lib/udev/rules.d/70-horalink.rules
./usr/share/
./usr/share/applications/
./usr/share/applications/horalink.desktop
./usr/share/doc/
./usr/share/doc/horalink/
./usr/share/doc/horalink/changelog.gz
./usr/share/doc/horalink/copyright
./usr/share/icons/
./usr/share/icons/hicolor/
./usr/share/icons/hicolor/16x16/
./usr/share/icons/hicolor/16x16/apps/
./usr/share/icons/hicolor/16x16/apps/horalink.png
./usr/share/icons/hicolor/32x32/
./usr/share/icons/hicolor/32x32/apps/
./usr/share/icons/hicolor/32x32/apps/horalink.png
./usr/share/icons/hicolor/48x48/
./usr/share/icons/hicolor/48x48/apps/
./usr/share/icons/hicolor/48x48/apps/horalink.png
./usr/share/icons/hicolor/64x64/
./usr/share/icons/hicolor/64x64/apps/
./usr/share/icons/hicolor/64x64/apps/horalink.png
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/clocksim.1.gz
./usr/share/man/man1/horalink-sync.1.gz
./usr/share/man/man1/horalink.1.gz"
if [ "$paths" = "$expected" ]; then
  pass "dpkg-deb --contents: $(wc -l <<<"$paths") entries"
else
  fail "package contents differ (- expected, + packaged):"
  diff <(echo "$expected") <(echo "$paths") >&2 || true
fi
owners=$(awk '{ print $2 }' "$work/contents" | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root/root: $owners"
grep -q ' ./usr/bin/horalink -> \.\./lib/horalink/horalink$' "$work/contents" ||
  fail "./usr/bin/horalink is not the relative link to ../lib/horalink/horalink"

# ---- Maintainer scripts: read, never run here ----
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] && sh -n "$work/control/$script" || fail "$script missing or not a shell script"
done
# Run with recorders in place of setcap, dpkg-statoverride and the account
# tools, against a scratch DPKG_ROOT: the helper alone gets the capability,
# after its group and mode.
if bash "$here/postinst_check.sh" "$work/control" >"$work/postinst.out" 2>&1; then
  pass "postinst: $(grep -c '^ok:' "$work/postinst.out") check(s)"
else
  fail "postinst:"
  cat "$work/postinst.out" >&2
fi

# prerm on removal, against a scratch DPKG_ROOT (where it stops nothing): the
# links that enabling made go, a device's folder of them with them when
# nothing else is in it, and other packages' links stay.
etc=$work/prerm-root/etc/systemd/system
ours="multi-user.target.wants/horalink-feed@ttyUSB0.service timers.target.wants/horalink-sync@ttyUSB0.timer
dev-ttyUSB0.device.wants/horalink-feed@ttyUSB0.service dev-ttyACM0.device.wants/horalink-feed@ttyACM0.service"
theirs="multi-user.target.wants/ssh.service dev-ttyACM0.device.wants/modem.service"
for link in $ours $theirs; do
  mkdir -p "$(dirname "$etc/$link")" && ln -s /usr/lib/systemd/system/x.service "$etc/$link"
done
if DPKG_ROOT=$work/prerm-root sh "$work/control/prerm" remove; then
  left=$(cd "$etc" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
  expected_left=$(printf '%s\n' dev-ttyACM0.device.wants dev-ttyACM0.device.wants/modem.service \
    multi-user.target.wants multi-user.target.wants/ssh.service timers.target.wants)
  [ "$left" = "$expected_left" ] && pass "prerm remove: the units' links gone, others kept" ||
    fail "prerm remove left:"$'\n'"$left"
else
  fail "prerm remove failed"
fi

# postrm against a scratch DPKG_ROOT: a removal keeps the units' run
# history, a purge takes every state folder of theirs, old and new, and
# nothing of anyone else's.
lib=$work/postrm-root/var/lib
for folder in horalink horalink-sync horalink-feed private/horalink private/horalink-sync other; do
  mkdir -p "$lib/$folder" && echo x >"$lib/$folder/history.sqlite"
done
if DPKG_ROOT=$work/postrm-root sh "$work/control/postrm" remove; then
  left=$(cd "$lib" && find . -name history.sqlite | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = "./horalink-feed/history.sqlite ./horalink-sync/history.sqlite ./horalink/history.sqlite ./other/history.sqlite ./private/horalink-sync/history.sqlite ./private/horalink/history.sqlite " ] &&
    pass "postrm remove: the run history kept" || fail "postrm remove left: $left"
else
  fail "postrm remove failed"
fi
if DPKG_ROOT=$work/postrm-root sh "$work/control/postrm" purge; then
  left=$(cd "$lib" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = "./other ./other/history.sqlite ./private " ] &&
    pass "postrm purge: every state folder of the units gone, others kept" || fail "postrm purge left: $left"
else
  fail "postrm purge failed"
fi

# ---- lintian ----
if command -v lintian >/dev/null; then
  # With its notes (-I): that is where the hardening tags are.
  if lintian -I --fail-on error "$deb" >"$work/lintian.out" 2>&1; then
    pass "lintian: no error, $(grep -c '^W:' "$work/lintian.out" || true) warning(s)"
  else
    fail "lintian found errors"
  fi
  grep -E '^[EW]:' "$work/lintian.out" || true
  # A build with Debian's hardening flags (scripts/build makes one) leaves no
  # hardening tag: fortified functions, RELRO, BIND_NOW, PIE, stack protector.
  if grep -qx 'HORALINK_HARDENING:BOOL=ON' "$build/CMakeCache.txt"; then
    hardening=$(grep -E '^[EWI]: [^ ]+ hardening-' "$work/lintian.out" || true)
    [ -z "$hardening" ] && pass "lintian: no hardening tag" || fail "lintian: $hardening"
  fi
else
  echo "skipped: lintian is not installed"
fi

# ---- Unpacked, never installed: the programs run from there ----
dpkg -x "$deb" "$work/root"
if out=$("$work/root/usr/bin/horalink-sync" --help) && [[ "$out" == "Usage: horalink-sync "* ]]; then
  pass "unpacked horalink-sync --help"
else
  fail "unpacked horalink-sync --help printed: $out"
fi
out=$("$work/root/usr/bin/horalink-sync" --version) && [ "$out" = "horalink-sync $version" ] ||
  fail "unpacked horalink-sync --version printed: $out"
[ -f "$work/root/usr/lib/horalink/horalink" ] && [ "$(readlink -f "$work/root/usr/bin/horalink")" = "$work/root/usr/lib/horalink/horalink" ] ||
  fail "the unpacked link does not lead to the program"
# Made at install time with the package's prefix, not cpack's staging folder.
grep -qx 'ExecStart=/usr/bin/horalink-sync --profile=%E/horalink/horalink.INI /dev/%I' \
  "$work/root/usr/lib/systemd/system/horalink-sync@.service" || fail "the packaged service does not run /usr/bin/horalink-sync"
# The units as systemd reads them, for instances that name a port in each
# way: a port of its own, a link to one (Raspberry Pi's serial0, by-id), a
# Bluetooth port. Anything systemd-analyze says of them is a fault. It checks
# that the program exists, so copies name the unpacked one; the system's own
# units (sysinit.target, ...) must be there, so no --root.
units=$work/root/usr/lib/systemd/system
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in horalink-sync@.service horalink-sync@.timer horalink-feed@.service; do
    sed "s|^ExecStart=/usr/bin/horalink-sync |ExecStart=$work/root/usr/bin/horalink-sync |" "$units/$unit" >"$work/units/$unit"
  done
  verified=0
  for instance in ttyUSB0 ttyAMA0 serial0 'serial-by\x2did-usb\x2dGPS_1234\x2dif00\x2dport0' rfcomm0; do
    said=$(cd "$work/units" && systemd-analyze verify --man=no \
      "horalink-sync@$instance.service" "horalink-sync@$instance.timer" "horalink-feed@$instance.service" 2>&1 |
      grep -v -e '^System has not been booted with systemd' -e '^Failed to connect to bus' || true)
    [ -z "$said" ] && verified=$((verified + 1)) || fail "systemd-analyze verify, instance $instance: $said"
  done
  [ "$verified" = 5 ] && pass "systemd-analyze verify: 5 instances"
else
  echo "skipped: systemd-analyze is not installed"
fi
# Each service may use its own port alone, and only once it is there.
for service in horalink-sync@.service horalink-feed@.service; do
  allowed=$(grep '^DeviceAllow=' "$units/$service")
  [ "$allowed" = 'DeviceAllow=/dev/%I rw' ] || fail "$service allows: $allowed"
  grep -qx 'BindsTo=dev-%i.device' "$units/$service" && grep -qx 'After=dev-%i.device' "$units/$service" ||
    fail "$service does not wait for its device"
done
grep -qx 'Type=notify' "$units/horalink-feed@.service" || fail "the feed's service does not wait to be told it is ready"
grep -qx 'Exec=/usr/bin/horalink' "$work/root/usr/share/applications/horalink.desktop" ||
  fail "the packaged desktop entry does not start /usr/bin/horalink"

# Real modes and users on the unpacked tree: nobody, with and without the
# helper's group.
if bash "$here/privilege_check.sh" "$work/root" >"$work/privilege.out" 2>&1; then
  pass "privileges: $(grep -c '^ok:' "$work/privilege.out") check(s)"
else
  fail "privileges:"
  cat "$work/privilege.out" >&2
fi

if [ "$failures" -eq 0 ]; then
  echo "package test passed"
else
  [ ! -s "$work/lintian.out" ] || { echo "--- lintian:" >&2; cat "$work/lintian.out" >&2; }
  echo "package test: $failures check(s) failed" >&2
  exit 1
fi
