# Packages of what `cmake --install` installs: a Debian package and a tarball
# on Linux (`cpack -G DEB`, `cpack -G TGZ` in the build folder), a zip on
# Windows (`cpack -G ZIP`). Names carry the project's version.
set(CPACK_PACKAGE_NAME huemill)
set(CPACK_PACKAGE_VENDOR "the huemill authors")
set(CPACK_PACKAGE_CONTACT "the huemill authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "palette lookup tables, their check, and map checksum repair for 256-colour games")
set(CPACK_PACKAGE_DESCRIPTION "huemill builds the translucency table trans.tlu and seven shade tables
from a palette and gamma curves, exact to the byte, with a colour status
screen in the terminal. reseal repairs the trailing CRC-32 of map files
in place. huecheck shows the tables as pictures, checks them against what
huemill builds, checks map checksums without writing, and compares two
folders of tables.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME huemill-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME huemill-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # huemill_<version>_<arch>.deb
  # dpkg names the build machine's architecture, not a cross build's.
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the huemill authors")
  # The summary is the synopsis line; this the long description below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # Static programs need no package at all; dynamic ones get their library
  # packages from dpkg-shlibdeps where it is installed (dpkg-dev).
  if(NOT HUEMILL_LINKS_STATIC)
    find_program(HUEMILL_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(HUEMILL_DPKG_SHLIBDEPS)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    endif()
  endif()
endif()

include(CPack)
