# The Debian package, corvane_<version>_<arch>.deb, made by CPack's DEB
# generator from the install rules (scripts/package builds it): the program,
# the tunnel helper, the libraries the program loads, the desktop file, the
# icons, the software centres' metadata, the polkit action and the systemd
# units, with the manual page and this package's documents. The maintainer scripts are
# packaging/debian's, completed by debhelper (scripts/package runs it).

# The package's version is the program's (CORVANE_VERSION, the project's
# version and the build number), as the about dialog shows it.
set(CORVANE_PACKAGE_MAINTAINER "Corvane <packages@corvane.test>")
set(CORVANE_PACKAGE_SUMMARY "managed mesh VPN client on WireGuard")
# The day of the build, or of SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP CORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(package_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/linux/com.corvane.agent.metainfo.xml.in ${package_out}/com.corvane.agent.metainfo.xml @ONLY)
configure_file(packaging/debian/changelog.in ${package_out}/changelog @ONLY)
foreach(file control postinst postrm)
  configure_file(packaging/debian/${file}.in ${package_out}/debian/${file} @ONLY)
endforeach()
# Debian's documents and manual pages are compressed without a time stamp
# (gzip -n).
execute_process(COMMAND gzip -9nc ${package_out}/changelog
  OUTPUT_FILE ${package_out}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/linux/corvane.1
  OUTPUT_FILE ${package_out}/corvane.1.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/linux/corvane.1)

install(FILES ${package_out}/com.corvane.agent.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${package_out}/corvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${package_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION "${CORVANE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CORVANE_PACKAGE_SUMMARY}")
# The package's long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane joins this computer to the WireGuard mesh networks of a managed
account: it registers the computer as a device, keeps its networks in line
with the account and brings one network's tunnel up at a time. Members of a
network chat and hold video calls and conferences over their tunnel.

The tunnel helper, the only part that runs as root, is started by its
systemd socket for the members of the group ${CORVANE_HELPER_GROUP}, or else
through pkexec.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The paths of the install rules are the installed ones (the program knows
# where its helper and its libraries are): stage them under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the binaries link come from dpkg-shlibdeps; these are what the
# program loads or runs by itself: its QML modules, GStreamer's plug-ins, the
# WireGuard tools, pkexec and its fonts. Each package that scripts/install-deps
# installs for running the client must be here (scripts/check-package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adduser, desktop-file-utils, \
qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-window, \
qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-shapes, qml6-module-qtquick-controls, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtwebengine, qml6-module-qtmultimedia, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, \
wireguard-tools, wireguard-go, iproute2, pkexec, \
fonts-dejavu-core, fonts-material-design-icons-iconfont, fonts-noto-color-emoji")
# The maintainer scripts with debhelper's parts, written by scripts/package.
set(CORVANE_MAINTAINER_SCRIPTS ${PROJECT_BINARY_DIR}/debhelper/debian/corvane/DEBIAN)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CORVANE_MAINTAINER_SCRIPTS}/postinst ${CORVANE_MAINTAINER_SCRIPTS}/prerm ${CORVANE_MAINTAINER_SCRIPTS}/postrm)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
