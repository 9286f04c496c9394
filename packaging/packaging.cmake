# Desktop integration files and the Debian package (cpack -G DEB).
#
# The binaries stay under /usr/local/bin: the application starts its helper at the fixed path
# /usr/local/bin/vantelio-helper, and the polkit action names that path. The desktop entry, the
# icon and the AppStream metainfo go to /usr/share, the only place every desktop, the icon cache
# and desktop database triggers and AppStream's catalogue read from a package.

set(VANTELIO_APP_ID org.vantelio.Vantelio)
set(VANTELIO_DESKTOP_DATADIR /usr/share
    CACHE PATH "Where the desktop entry, icon and AppStream metainfo are installed")

# The desktop entry and the metainfo as installed: the English sources here with every language
# of po/ merged in (their texts are in po/vantelio.pot).
set(VANTELIO_DESKTOP_FILE ${PROJECT_BINARY_DIR}/packaging/${VANTELIO_APP_ID}.desktop)
set(VANTELIO_METAINFO_FILE ${PROJECT_BINARY_DIR}/packaging/${VANTELIO_APP_ID}.metainfo.xml)
vantelio_merge_translations(vantelio_desktop_entry DESKTOP "Name;GenericName;Comment;Keywords"
                            TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/${VANTELIO_APP_ID}.desktop.in
                            OUTPUT ${VANTELIO_DESKTOP_FILE})
vantelio_merge_translations(vantelio_metainfo XML MetaInfo
                            TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/${VANTELIO_APP_ID}.metainfo.xml.in
                            OUTPUT ${VANTELIO_METAINFO_FILE})

install(FILES ${VANTELIO_DESKTOP_FILE} DESTINATION ${VANTELIO_DESKTOP_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantelio.svg
        DESTINATION ${VANTELIO_DESKTOP_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VANTELIO_METAINFO_FILE} DESTINATION ${VANTELIO_DESKTOP_DATADIR}/metainfo)
# The licences of the program and of what its page bundles, where Debian keeps a package's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${VANTELIO_DESKTOP_DATADIR}/doc/vantelio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantelio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantelio developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The package's own prefix, whatever CMAKE_INSTALL_PREFIX a plain install uses: the helper's path
# is fixed. Absolute destinations (/usr/share/...) need DESTDIR staging to land inside the package,
# and with it CPack installs to CPACK_INSTALL_PREFIX.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr/local)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/local)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(VANTELIO_MAINTAINER "The Vantelio developers <maintainers@vantelio.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTELIO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantelio writes (flashes) ISO disc images onto USB drives. Its window
lists the USB drives attached to the machine; pick one and an image, press
Flash, and follow the progress bar. The write is done by a small helper,
/usr/local/bin/vantelio-helper, which the desktop authorises through polkit.")
# Libraries (GTK 3, WebKit2GTK, ...) as dpkg-shlibdeps finds them in the built binaries, so the
# names match whatever release and WebKit API the package was built on; then the programs run
# at run time: pkexec (a package of its own since polkit 121, part of policykit-1 before),
# lsblk (util-linux) and mkfs.fat (dosfstools); and wimlib (libwim15), which the helper's child
# with the user's rights loads at run time to split an install.wim too large for FAT32 (so
# shlibdeps cannot see it). The helper writes the partition table itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1, util-linux, dosfstools, libwim15")
# gdk-pixbuf's SVG loader draws the window's icon (the application works without it). The page's
# own face has Latin, Greek and Cyrillic; Arabic comes from fonts-noto-core's Noto Sans Arabic and
# Chinese from fonts-noto-cjk, which the page names after its own face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "librsvg2-common, fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
