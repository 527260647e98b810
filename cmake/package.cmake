# The Debian package (scripts/package runs cpack -G DEB on a build tree).
#
# Layout: the program and its home under /opt/xelb, so that the home rule (the program's
# directory) finds everything without XELBHome:
#   /opt/xelb/xelb            the program
#   /opt/xelb/web/            pages and assets (package files, replaced on upgrade)
#   /opt/xelb/config -> /etc/xelb           conf.ini and alarm.conf, conffiles (kept on upgrade)
#   /opt/xelb/db     -> /var/lib/xelb/db    the database, written by the xelb user
#   /opt/xelb/data   -> /var/lib/xelb/data  traffic files, written by the xelb user
#   /lib/systemd/system/xelb.service
# What the server writes lies under /var/lib/xelb, which no package file occupies, so an upgrade
# or a remove keeps it; only a purge deletes it.
set(XELB_VERSION 0.1.0)
set(xelb_root opt/xelb)

install(TARGETS xelb RUNTIME DESTINATION ${xelb_root})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${xelb_root}/web)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${xelb_root})
install(FILES ${CMAKE_SOURCE_DIR}/config/conf.ini ${CMAKE_SOURCE_DIR}/config/alarm.conf
        DESTINATION etc/xelb
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/xelb.service DESTINATION lib/systemd/system)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${xelb_root}\")
  file(CREATE_LINK /etc/xelb \"\${root}/config\" SYMBOLIC)
  file(CREATE_LINK /var/lib/xelb/db \"\${root}/db\" SYMBOLIC)
  file(CREATE_LINK /var/lib/xelb/data \"\${root}/data\" SYMBOLIC)
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xelb)
set(CPACK_PACKAGE_VERSION ${XELB_VERSION})
set(CPACK_PACKAGE_CONTACT "xelb developers <xelb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network management server for small SNMP networks")
set(CPACK_PACKAGE_DESCRIPTION
    "Inventory of SNMP devices, traps and alarms, e-mail and Work WeChat notification, traffic polling, a JSON API and web pages on port 8000, traps on UDP 1162.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The dependencies are the runtime libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/conffiles
    ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
