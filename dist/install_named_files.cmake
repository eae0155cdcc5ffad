# Runs at install time, when CMAKE_INSTALL_PREFIX is the real prefix: the files
# that name an installed program by its full path are made here, then
# installed as any other (DESTDIR and the install manifest included).

foreach(dir BINDIR UNITDIR DATAROOTDIR)
  cmake_path(ABSOLUTE_PATH HORALINK_${dir} BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
             OUTPUT_VARIABLE full_${dir})
endforeach()
set(HORALINK_LINK "${full_BINDIR}/horalink")
set(HORALINK_SYNC "${full_BINDIR}/horalink-sync")

# One folder per destination: two installs at once never share a file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(made "${HORALINK_DIST_BINARY}/named/${destination}")

foreach(unit horalink-sync@.service horalink-feed@.service)
  configure_file("${HORALINK_DIST_SOURCE}/systemd/${unit}.in" "${made}/${unit}" @ONLY)
  file(INSTALL "${made}/${unit}" DESTINATION "${full_UNITDIR}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

if(HORALINK_DESKTOP_ENTRY)
  configure_file("${HORALINK_DIST_SOURCE}/horalink.desktop.in" "${made}/horalink.desktop" @ONLY)
  file(INSTALL "${made}/horalink.desktop" DESTINATION "${full_DATAROOTDIR}/applications"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
