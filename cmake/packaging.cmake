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
  # What a Windows user unpacks, beside the programs: README.txt written
  # for Windows and LICENSE.txt (both CR LF), the manual pages as HTML, and
  # the sample inputs in examples\ (so that "cd examples" then
  # "..\huemill 64 96" works at once). The sources are in packaging/windows.
  set(huemill_windows ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(huemill_package ${PROJECT_BINARY_DIR}/package)
  configure_file(${huemill_windows}/README.txt.in ${huemill_package}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${huemill_package}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  find_program(HUEMILL_GROFF groff)
  if(NOT HUEMILL_GROFF)
    message(FATAL_ERROR "groff is needed for the manual pages of the Windows zip "
                        "(scripts/build-windows.sh installs it)")
  endif()
  set(huemill_pages)
  set(huemill_page_names huemill reseal)
  if(TARGET huecheck)
    list(APPEND huemill_page_names huecheck)
  endif()
  foreach(page IN LISTS huemill_page_names)
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${huemill_package}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${huemill_package}/${page}.html
                       COMMAND ${HUEMILL_GROFF} -man -Thtml ${huemill_package}/${page}.1 > ${huemill_package}/${page}.html
                       DEPENDS ${huemill_package}/${page}.1 VERBATIM)
    list(APPEND huemill_pages ${huemill_package}/${page}.html)
  endforeach()
  add_custom_target(windows_manual ALL DEPENDS ${huemill_pages})
  install(FILES ${huemill_package}/README.txt ${huemill_package}/LICENSE.txt ${huemill_pages} DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/gloam.pal ${PROJECT_SOURCE_DIR}/examples/gamma.dat
          DESTINATION examples)
  # Each program's version resource (product, version, description) and its
  # manifest: long paths and UTF-8 as the active code page.
  set(HUEMILL_RC_MANIFEST ${huemill_windows}/app.manifest)
  set(huemill_programs huemill reseal)
  if(TARGET huecheck)
    list(APPEND huemill_programs huecheck)
  endif()
  foreach(program IN LISTS huemill_programs)
    set(HUEMILL_RC_NAME ${program})
    if(program STREQUAL huemill)
      set(HUEMILL_RC_DESCRIPTION "huemill: palette lookup table builder")
    elseif(program STREQUAL reseal)
      set(HUEMILL_RC_DESCRIPTION "reseal: map CRC-32 repair")
    else()
      set(HUEMILL_RC_DESCRIPTION "huecheck: palette table and map checker")
    endif()
    configure_file(${huemill_windows}/version.rc.in ${huemill_package}/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${huemill_package}/${program}.rc)
    set_property(SOURCE ${huemill_package}/${program}.rc TARGET_DIRECTORY ${program} APPEND PROPERTY
                 OBJECT_DEPENDS ${HUEMILL_RC_MANIFEST})
  endforeach()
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
