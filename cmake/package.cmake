# The Debian package `kivo-client` (CPack): the launcher, kivoctl, their man pages, the desktop entry, the
# AppStream metainfo and the icons in the hicolor theme, drawn from the project's logo. kivo-devservice,
# the tests and the benchmarks are not installed. scripts/package.sh builds it from a release build.
find_program(KIVO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KIVO_GZIP gzip REQUIRED)

set(KIVO_LOGO_SVG ${PROJECT_SOURCE_DIR}/ui/art/kivo-logo.svg)
set(KIVO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KIVO_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-files)
set(KIVO_ICON_SIZES 16 24 32 48 64 128 256 512)

# Icons, and the man pages and changelog compressed the way Debian wants them (-n: no time stamp, so the
# package is the same from one build to the next).
set(staged)
foreach(size IN LISTS KIVO_ICON_SIZES)
  set(png ${KIVO_PACKAGE_STAGE}/icons/${size}x${size}/com.kivo.client.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVO_PACKAGE_STAGE}/icons/${size}x${size}
    COMMAND ${KIVO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KIVO_LOGO_SVG}
    DEPENDS ${KIVO_LOGO_SVG} VERBATIM)
  list(APPEND staged ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
foreach(doc kivo-client.1 kivoctl.1 changelog)
  add_custom_command(OUTPUT ${KIVO_PACKAGE_STAGE}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVO_PACKAGE_STAGE}
    COMMAND ${KIVO_GZIP} -9 -n -c ${KIVO_PACKAGING_DIR}/${doc} > ${KIVO_PACKAGE_STAGE}/${doc}.gz
    DEPENDS ${KIVO_PACKAGING_DIR}/${doc} VERBATIM)
  list(APPEND staged ${KIVO_PACKAGE_STAGE}/${doc}.gz)
endforeach()
add_custom_target(kivo_package_files ALL DEPENDS ${staged})

install(TARGETS kivo-client kivoctl RUNTIME DESTINATION bin)
install(FILES ${KIVO_PACKAGE_STAGE}/kivo-client.1.gz ${KIVO_PACKAGE_STAGE}/kivoctl.1.gz DESTINATION share/man/man1)
install(FILES ${KIVO_PACKAGING_DIR}/com.kivo.client.desktop DESTINATION share/applications)
install(FILES ${KIVO_PACKAGING_DIR}/com.kivo.client.metainfo.xml DESTINATION share/metainfo)
install(FILES ${KIVO_LOGO_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME com.kivo.client.svg)
install(FILES ${KIVO_PACKAGING_DIR}/copyright DESTINATION share/doc/kivo-client)
# The package has no Debian revision (it is native), so its changelog is changelog.gz.
install(FILES ${KIVO_PACKAGE_STAGE}/changelog.gz DESTINATION share/doc/kivo-client)
install(FILES ${KIVO_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME kivo-client)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivo-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kivo Games")
set(CPACK_PACKAGE_CONTACT "Kivo Games <launcher@kivo.games>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Windows games need Wine; the launcher itself (and native games) run without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
# CPack indents the lines after the synopsis itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kivo desktop game launcher
Kivo Client signs in to the Kivo game service, installs Brakka from
resumable parallel downloads, keeps it current with patches, verifies
and repairs its files, and starts it through Wine. kivoctl offers every
command of the launcher in a terminal.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
