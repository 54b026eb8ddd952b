# The Debian package, built by CPack from the install rules above: one list
# of installed files for `cmake --install` and for the package. Run through
# scripts/build-deb.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veska-manager)
set(CPACK_PACKAGE_VERSION ${VESKA_VERSION_STRING})
set(CPACK_PACKAGE_CONTACT "VESKA update manager developers <veska-manager@example.invalid>")
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${VESKA_VERSION_STRING})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.invalid/veska-manager")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administrator's tool of the VESKA online-update service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VESKAManager stays in the notification area, checks the vendor's HTTPS
gateway on a schedule, downloads the update modules an administrator picks,
verifies the vendor's code signature on every file, unpacks them into a local
cache, writes the distribution table and copies everything into up to five
delivery folders that client PCs read.

veskactl does the same from a terminal; RenewgateHelper and Renewgate update
the tool itself.")
# Runtime libraries come from the built programs, never from a kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when the first download starts, so shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
# veska-proxy-resolver loads libproxy (and its plug-ins) when a download runs;
# without it the proxy variables of the environment apply.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, pkexec, libproxy1v5, libproxy1-plugin-gsettings, libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(deb_control ${PROJECT_BINARY_DIR}/deb-control)
foreach(script postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/${script}.in ${deb_control}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${deb_control}/conffiles "${VESKA_AUTOSTART_DIR}/VESKAManager.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_control}/postinst ${deb_control}/postrm ${deb_control}/conffiles)

# Debian's documentation files.
include(GNUInstallDirs)
set(VESKA_DEB_VERSION ${CPACK_DEBIAN_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${deb_control}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9n -f ${deb_control}/changelog.Debian)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${deb_control}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veska-manager)
# The package is delivered to administrators directly, not uploaded to
# Debian, so its changelog closes no Debian bug.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME veska-manager)

include(CPack)
