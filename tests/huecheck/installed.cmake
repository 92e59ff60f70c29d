# Installs the build as its packages do (cmake --install into a scratch
# folder, removed at the end: the tarball and the Debian package hold what
# this installs) and checks that huecheck and its manual page are there
# beside the other two programs, and that the installed huecheck runs.
# Installing builds nothing, so a run of the tests never starts a build.
# -DBUILD=<build folder> -DSCRATCH=<folder> -DVERSION=...
set(failures "")
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  string(APPEND failures "cmake --install: status ${status}\n${output}\n")
endif()
include(GNUInstallDirs)
foreach(file ${CMAKE_INSTALL_BINDIR}/huecheck ${CMAKE_INSTALL_BINDIR}/huemill ${CMAKE_INSTALL_BINDIR}/reseal
             ${CMAKE_INSTALL_MANDIR}/man1/huecheck.1)
  if(NOT EXISTS ${SCRATCH}/${file})
    string(APPEND failures "nothing installed as ${file}\n")
  endif()
endforeach()
execute_process(COMMAND ${SCRATCH}/${CMAKE_INSTALL_BINDIR}/huecheck --version
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "huecheck ${VERSION}\n")
  string(APPEND failures "the installed huecheck --version: status ${status}: ${output}\n")
endif()
file(READ ${SCRATCH}/${CMAKE_INSTALL_MANDIR}/man1/huecheck.1 page LIMIT 200)
if(NOT page MATCHES "huemill ${VERSION}")
  string(APPEND failures "the installed huecheck.1 does not carry the version ${VERSION}\n")
endif()
file(REMOVE_RECURSE ${SCRATCH})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
