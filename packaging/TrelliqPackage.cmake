# The Debian package: `cpack -G DEB` in a configured and built tree makes
# trelliq_<version>_<arch>.deb there, holding what `cmake --install` installs,
# under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelliq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ORVANE)
set(CPACK_PACKAGE_CONTACT "Trelliq maintainers" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade tool for products attached by cable")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# Every install rule of the project in the one package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Trelliq writes firmware, the application or the boot loader, into products
attached to the machine by a serial cable or by USB: over a serial line, over
USB at low speed through the product's HID interface, or over USB at high
speed through its own interface.

The package holds the program with its window (trelliq), the command-line
tool (trelliq-cli), simulated products for trying them without hardware
(trelliq-sim), and a udev rule that lets the user at the machine's seat
reach the products without root rights.")
# The libraries the programs link are found by dpkg-shlibdeps; the windows'
# Chinese texts need the CJK fonts, and the rule needs udev.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
