# The Debian package (cpack -G DEB, `make package`): the app, its carried plug-in bundle and
# install helper under <prefix>/lib/lumivar, the helper's polkit action, the two tools, the
# camera service's and the browser phone's systemd user units and autostart entries, the desktop entries and the icon.
# Installing the package writes nothing into the plug-in folder: the app's first launch
# installs the plug-in. Build it with CMAKE_INSTALL_PREFIX=/usr (the Makefile does), so that the
# polkit action, the autostart entries and the library paths name where the package puts them.

# The programs find the private platform library beside the app's other private files. The
# plug-in is loaded from the plug-in folder, so its path to the library is absolute; the camera
# host has loaded that library already, and the loader takes the loaded one.
set(LUMIVAR_PRIVATE_LIBDIR "${CMAKE_INSTALL_PREFIX}/lib/lumivar")
foreach(program lumivar lumivar-camera lumivar-phone lumivar-web-phone)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/lumivar")
endforeach()
set_target_properties(lumivar_plugin PROPERTIES INSTALL_RPATH "${LUMIVAR_PRIVATE_LIBDIR}")
# The install helper sits beside the library, in a folder only root may write.
set_target_properties(lumivar-install-plugin PROPERTIES INSTALL_RPATH "$ORIGIN")

# What a Debian binary package must hold besides the programs.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(lumivar_package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumivar)
# The files under /etc are the administrator's to change: kept on upgrades.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/lumivar-autostart.desktop\n"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/lumivar-camera-autostart.desktop\n"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/lumivar-web-phone-autostart.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quellbrook)
set(CPACK_PACKAGE_CONTACT "Quellbrook <lumivar@quellbrook.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone as a webcam for PipeWire applications")
# Lines of at most 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Lumivar turns a phone running the Lumivar phone app into a webcam. Its camera"
    "service publishes the phone's video as a PipeWire camera that browsers,"
    "GStreamer and other applications open like any webcam. The companion app in"
    "the tray chooses the phone, its lens, resolution, frame rate, flashlight and"
    "mirroring, and installs the camera plug-in.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.quellbrook.com/lumivar)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${LUMIVAR_PRIVATE_LIBDIR})
# pkexec asks for the administrator's password; the camera service publishes to PipeWire. The
# app's icons are SVG, drawn by Qt's SVG image plug-in, which Qt loads at run time, so no library
# dependency names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
