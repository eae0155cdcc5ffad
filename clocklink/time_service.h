// Another time service (systemd-timesyncd, chronyd, ntpd) keeping the system
// clock: the two would undo each other's settings. The user decides; the
// programs only say so, with the remedy.
#pragma once

// Asks the system afresh, for every run: systemd-timedated when it answers
// (within a second at most), else the kernel's "synchronised" flag.
bool OtherTimeServiceKeepsClock();

// One line, without a line feed.
inline constexpr const char* kOtherTimeServiceWarning =
    "another time service (systemd-timesyncd, chronyd or ntpd) keeps this computer's clock, "
    "and the two would undo each other's settings: turn that service off, or keep it and feed "
    "it the GPS clock's readings with horalink-sync --feed instead";
// The same for the tray icon's tip, which holds 63 characters.
inline constexpr const char* kOtherTimeServiceTip =
    "Another time service keeps this clock: stop it or use --feed";
// For a measurement against the computer's clock (horalink-sync --calibrate),
// which is only as right as that clock.
inline constexpr const char* kNoTimeServiceWarning =
    "no time service (systemd-timesyncd, chronyd or ntpd) keeps this computer's clock, and the delay is "
    "measured against it: a clock that is off gives a delay that is off by as much";
