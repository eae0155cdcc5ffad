#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: the
# whole tree, the relative link to the desktop program, the programs run from
# there, the desktop entry, the manual pages and the systemd units. Then the
# installed horalink is started through its link on an X server of its own,
# and F1 must open its help: the help file is found beside the program's real
# file only if the program followed the link.
# Usage: install_test.sh BUILD_DIR VERSION X_TOOLS(ON|OFF)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
x_tools=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
app_pid=""
x_started=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$x_started" ]; then x_session_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A dot in a folder name, as in /opt/horalink-1.0: the program's names must
# come from its file name only.
prefix=$work/opt/horalink-$version
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
}

# ---- The tree, exactly ----
expected="bin/
bin/clocksim
bin/horalink
bin/horalink-sync
lib/
lib/horalink/
lib/horalink/horalink
lib/horalink/horalink-settime
lib/horalink/horalink.HLP
lib/systemd/
lib/systemd/system/
lib/systemd/system/horalink-feed@.service
lib/systemd/system/horalink-sync@.service
lib/systemd/system/horalink-sync@.timer
lib/sysusers.d/
lib/sysusers.d/horalink.conf
lib/tmpfiles.d/
lib/tmpfiles.d/horalink.conf
lib/udev/
lib/udev/rules.d/
lib/udev/rules.d/70-horalink.rules
share/
share/applications/
share/applications/horalink.desktop
share/doc/
share/doc/horalink/
share/doc/horalink/changelog.gz
share/doc/horalink/copyright
share/icons/
share/icons/hicolor/
share/icons/hicolor/16x16/
share/icons/hicolor/16x16/apps/
share/icons/hicolor/16x16/apps/horalink.png
share/icons/hicolor/32x32/
share/icons/hicolor/32x32/apps/
share/icons/hicolor/32x32/apps/horalink.png
share/icons/hicolor/48x48/
share/icons/hicolor/48x48/apps/
share/icons/hicolor/48x48/apps/horalink.png
share/icons/hicolor/64x64/
share/icons/hicolor/64x64/apps/
share/icons/hicolor/64x64/apps/horalink.png
share/man/
share/man/man1/
share/man/man1/clocksim.1.gz
share/man/man1/horalink-sync.1.gz
share/man/man1/horalink.1.gz"
tree=$(cd "$prefix" && find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P\n' | LC_ALL=C sort)
if [ "$tree" = "$expected" ]; then
  pass "installed tree"
else
  fail "installed tree differs (- expected, + installed):"
  diff <(echo "$expected") <(echo "$tree") >&2 || true
fi

for program in bin/horalink-sync bin/clocksim lib/horalink/horalink lib/horalink/horalink-settime; do
  [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "$program is not an executable file"
done
non_executable=$(cd "$prefix" && find . -type f -perm /111 ! -path ./bin/horalink-sync ! -path ./bin/clocksim \
  ! -path ./lib/horalink/horalink ! -path ./lib/horalink/horalink-settime)
[ -z "$non_executable" ] || fail "executable data files: $non_executable"

link=$(readlink "$prefix/bin/horalink" || true)
if [ "$link" = "../lib/horalink/horalink" ] && [ "$(readlink -f "$prefix/bin/horalink")" = "$prefix/lib/horalink/horalink" ]; then
  pass "bin/horalink is the relative link $link"
else
  fail "bin/horalink should be a relative link to ../lib/horalink/horalink, is '$link'"
fi
cmp -s "$prefix/lib/horalink/horalink.HLP" "$build/bin/horalink.HLP" || fail "horalink.HLP is not the help file"
# Help opens at the window's own topic, 0x20000 plus the dialog's number: the
# main dialog (102) and the About box (100). A page without its anchor opens at the top.
for topic in 131174 131172; do
  grep -qF "<a name=\"$topic\">" "$prefix/lib/horalink/horalink.HLP" &&
    pass "help topic $topic" || fail "horalink.HLP has no anchor for help topic $topic"
done

# ---- The clock helper: no capability from the install itself, and the
# commands that give it one printed for whoever installs by hand ----
caps=$(getcap -r "$prefix" 2>/dev/null || true)
[ -z "$caps" ] || fail "cmake --install gave capabilities: $caps"
helper=$prefix/lib/horalink/horalink-settime
for command in "addgroup --system horalink-clock" "chown root:horalink-clock $helper" \
  "chmod 0750 $helper" "setcap cap_sys_time+ep $helper" "adduser NAME horalink-clock, and log in again"; do
  grep -qF -- "$command" "$work/install.log" || fail "cmake --install did not print '$command'"
done

# ---- The command-line programs run from the prefix ----
out=$("$prefix/bin/horalink-sync" --version) && [ "$out" = "horalink-sync $version" ] &&
  pass "installed horalink-sync --version: $out" || fail "installed horalink-sync --version printed '$out'"
out=$("$prefix/bin/clocksim" --version) && [ "$out" = "clocksim $version" ] &&
  pass "installed clocksim --version: $out" || fail "installed clocksim --version printed '$out'"

# ---- The desktop entry and its icons ----
desktop=$prefix/share/applications/horalink.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi
grep -qx "Exec=$prefix/bin/horalink" "$desktop" || fail "the desktop entry does not start $prefix/bin/horalink"
grep -qx "Icon=horalink" "$desktop" || fail "the desktop entry's icon is not horalink"
for size in 16 32 48 64; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/horalink.png
  # The PNG signature, then the header chunk's width and height (big-endian).
  bytes=($(od -An -tu1 -N24 "$png"))
  signature="${bytes[*]:0:8}"
  width=$(( (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19] ))
  height=$(( (bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23] ))
  if [ "$signature" = "137 80 78 71 13 10 26 10" ] && [ "$width" = "$size" ] && [ "$height" = "$size" ]; then
    pass "icon ${size}x${size}"
  else
    fail "icon ${size}x${size} is not a ${size} px PNG (${width}x${height})"
  fi
done

# ---- Manual pages: rendered without a warning ----
for page in horalink horalink-sync clocksim; do
  file=$prefix/share/man/man1/$page.1.gz
  if text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") &&
     [ ! -s "$work/man.err" ] && grep -Eq "^ +$page +- " <<<"$text"; then
    pass "man $page"
  else
    fail "man --warnings -l $page.1.gz: $(cat "$work/man.err")"
  fi
done

# The options each program's --help lists are in its manual page.
for program in horalink-sync clocksim; do
  page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/$program.1.gz" 2>/dev/null)
  help=$("$prefix/bin/$program" --help)
  undocumented=""
  for option in $(grep -oE '^ +--[a-z-]+' <<<"$help"); do
    grep -qF -- "$option" <<<"$page" || undocumented="$undocumented $option"
  done
  [ -z "$undocumented" ] && pass "$program: every option of --help in its manual page" ||
    fail "$program --help lists$undocumented, its manual page does not"
done
usage=$("$prefix/bin/horalink-sync" --help | sed -n 's/^Usage: //p')
grep -qF -- "$usage" <<<"$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/horalink-sync.1.gz")" ||
  fail "the manual page's synopsis is not horalink-sync's usage line '$usage'"

# ---- systemd units ----
units=$prefix/lib/systemd/system
grep -qx "ExecStart=$prefix/bin/horalink-sync --profile=%E/horalink/horalink.INI /dev/%I" \
  "$units/horalink-sync@.service" || fail "the service does not run the installed horalink-sync"
grep -qx "ExecStart=$prefix/bin/horalink-sync --profile=%E/horalink/horalink.INI --feed \${HORALINK_FEED} --every \${HORALINK_EVERY} /dev/%I" \
  "$units/horalink-feed@.service" || fail "the feed service does not run the installed horalink-sync"
if command -v systemd-analyze >/dev/null; then
  # An instance for each template, as systemctl would load them; the manual
  # page named in Documentation= is looked up in the installed tree.
  if (cd "$units" && MANPATH="$prefix/share/man" systemd-analyze verify \
        "$units/horalink-sync@ttyUSB0.service" "$units/horalink-sync@ttyUSB0.timer" \
        "$units/horalink-feed@ttyUSB0.service") \
        >"$work/verify.out" 2>&1 && [ ! -s "$work/verify.out" ]; then
    pass "systemd-analyze verify"
  else
    fail "systemd-analyze verify: $(cat "$work/verify.out")"
  fi
else
  echo "skipped: systemd-analyze verify (systemd is not installed)"
fi

# ---- The desktop program through its link ----
# A scratch profile names a port that does not exist, so the program's start
# (which opens the stored port) leaves its report in commport_err.txt in the
# working directory, and no real port is touched. F1 must then show the help,
# and Escape end the program, which writes the port's flags back to the
# profile: horalink.INI, named after the real file too.
if [ "$x_tools" = ON ]; then
  # shellcheck source=../e2e/x_session.sh
  source "$here/../e2e/x_session.sh"
  # Waits up to $1 seconds for the command that follows to succeed.
  mkdir -p "$work/config" "$work/run"
  port=$work/no-such-port
  printf '[Communication]\nCommPort=%s\n' "$port" >"$work/config/horalink.INI"
  help_title=$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$prefix/lib/horalink/horalink.HLP")
  x_started=yes
  x_session_start "$work"
  # The sanitizer build's leak check is kept, less a system library's own leak.
  lsan_options="suppressions=$here/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  (cd "$work/run" && exec env XDG_CONFIG_HOME="$work/config" LSAN_OPTIONS="$lsan_options" \
     "$prefix/bin/horalink") \
    >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  if dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Veltrane GPS Clock$' | head -n1) &&
     [ -n "$dialog" ]; then
    pass "horalink started through bin/horalink"
    if wait_for 10 test -s "$work/run/commport_err.txt" &&
       [ "$(head -n4 "$work/run/commport_err.txt")" = "$(printf 'CreateFile\n%s: No such file or directory\n\n%s' "$port" "$port")" ]; then
      pass "it opened the profile's missing port and reported it in commport_err.txt"
    else
      fail "no report of the missing port in commport_err.txt: $(cat "$work/run/commport_err.txt" 2>/dev/null)"
    fi
    xdotool windowfocus --sync "$dialog"
    xdotool key F1
    if timeout 20 xdotool search --sync --onlyvisible --name "^$help_title\$" >/dev/null; then
      pass "F1 opened '$help_title' from lib/horalink/horalink.HLP"
    else
      # A missing help file shows a box captioned with the program's name.
      fail "F1 did not open the help window '$help_title';" \
        "windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ',')"
    fi
    xdotool windowfocus --sync "$dialog"
    xdotool key Escape
    if wait_for 20 bash -c "! kill -0 $app_pid 2>/dev/null"; then
      status=0
      wait "$app_pid" || status=$?
      app_pid=""
      [ "$status" = 0 ] || fail "horalink ended with status $status"
      if grep -q '^AutoOpen=1' "$work/config/horalink.INI"; then
        pass "Escape ended it, and it wrote its flags to horalink.INI"
      else
        fail "the port's flags were not written to horalink.INI: $(cat "$work/config/horalink.INI")"
      fi
    else
      fail "Escape did not end horalink"
    fi
  else
    fail "the main window of the installed horalink did not appear"
  fi
  if [ "$failures" -gt 0 ]; then
    echo "--- horalink's standard error:" >&2
    cat "$work/app.err" >&2
  fi
else
  echo "skipped: the installed horalink (Xvfb, trayer or xdotool missing)"
fi

if [ "$failures" -eq 0 ]; then
  echo "install test passed"
else
  echo "install test: $failures check(s) failed" >&2
  exit 1
fi
