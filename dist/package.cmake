# The Debian package, horalink_<version>_<arch>.deb, from the install rules:
#   cpack -G DEB    (in the build folder; scripts/package does it and checks it)
# Its libraries are found by dpkg-shlibdeps; its scripts give the clock
# helper its group, mode and capability after installing and leave nothing
# behind after removing.

set(CPACK_GENERATOR DEB)
# The values reach cpack as they are written here: the description's quotes
# and the like are not read again as CMake syntax.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME horalink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Horalink developers")
set(HORALINK_MAINTAINER "Horalink maintainers <maintainers@users.noreply.c-seed-b4500a21.example>")
set(CPACK_PACKAGE_CONTACT "${HORALINK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the clock set from a GPS clock on a serial port")
set(CPACK_PACKAGE_DESCRIPTION [=[
Horalink sets this computer's clock from a Veltrane-family GPS clock on a
serial port, at an interval chosen in a small desktop window with a
notification-area icon. horalink-sync makes one synchronisation from the
command line, and a systemd timer runs it on machines without a desktop; or
it reads the clock to the millisecond and feeds chronyd or ntpd, as a
systemd service.
clocksim simulates the GPS clock on a pseudo-terminal, for trying a setup
without the device.
Only one small helper holds the right to set the clock, and only root and
the members of group horalink-clock may run it: to let a user set the clock,
run "adduser NAME horalink-clock", then that user logs in again.
]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap and adduser for the scripts; a display plugin, without which the desktop program
# cannot start (the Qt libraries only recommend it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin, qt6-qpa-plugins")
# Qt's native Wayland plugin; without it a Wayland session runs the program
# through XWayland, tray and all.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)

# Installed into DESTDIR with the real prefix, so the files made at install
# time name /usr/bin, not the staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

cmake_path(ABSOLUTE_PATH HORALINK_INSTALL_PROGRAMDIR BASE_DIRECTORY ${CPACK_PACKAGING_INSTALL_PREFIX}
           OUTPUT_VARIABLE HORALINK_HELPER)
cmake_path(APPEND HORALINK_HELPER horalink-settime)
set(scripts ${CMAKE_CURRENT_BINARY_DIR}/debian)
cmake_path(ABSOLUTE_PATH HORALINK_INSTALL_SYSUSERSDIR BASE_DIRECTORY ${CPACK_PACKAGING_INSTALL_PREFIX}
           OUTPUT_VARIABLE HORALINK_SYSUSERS)
cmake_path(APPEND HORALINK_SYSUSERS horalink.conf)
cmake_path(ABSOLUTE_PATH HORALINK_INSTALL_TMPFILESDIR BASE_DIRECTORY ${CPACK_PACKAGING_INSTALL_PREFIX}
           OUTPUT_VARIABLE HORALINK_TMPFILES)
cmake_path(APPEND HORALINK_TMPFILES horalink.conf)
configure_file(debian/postinst.in ${scripts}/postinst @ONLY)
configure_file(debian/prerm ${scripts}/prerm COPYONLY)
configure_file(debian/postrm.in ${scripts}/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts}/postinst ${scripts}/prerm ${scripts}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
