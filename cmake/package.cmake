# cmake --workflow --preset package: a .deb and an .rpm of both programs
# and their manual pages, and the source archive, under build/package/.
set(FORK_DEMOS_MAINTAINER "fork-demos developers <devel@fork-demos.invalid>"
	CACHE STRING "Who answers for the packages: name <address>")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The fork-demos authors")
set(CPACK_PACKAGE_CONTACT ${FORK_DEMOS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
	"Programs that show fork, wait and stdio buffering at work")
set(CPACK_PACKAGE_DESCRIPTION
	"fork_wait forks a child that ends with exit code 25 and reports the code
that reaches the parent through the wait status. fork_pids lets a parent
and its child report their process IDs, and shows the buffered opening
line that fork copies into the child when the output is a pipe or a file.
Both report in Italian, for teaching operating systems.
fork-demos-grade grades a class's builds or sources of both programs with
the cases of the project's test suite.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The .rpm first: the .deb's turn clears the folder the .rpm was made in.
set(CPACK_GENERATOR RPM DEB)
# Checks, when cpack runs, that each generator has the tools it needs.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_tools.cmake)
set(CPACK_FORK_DEMOS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_FORK_DEMOS_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_FORK_DEMOS_INSTALL_RECORDS
	${PROJECT_BINARY_DIR}/install_manifest.txt ${INSTALL_DIRS_MADE})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_records.cmake)

# A Debian package holds its copyright and changelog in its own folder.
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
configure_file(packaging/copyright.in copyright @ONLY)
configure_file(packaging/changelog.in changelog @ONLY)
install_file(${PROJECT_BINARY_DIR}/copyright ${doc})
install_compressed(${PROJECT_BINARY_DIR}/changelog ${doc})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the C library, at the version the programs need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The grader compiles the sources it is given.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gcc, g++")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE ISC)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${FORK_DEMOS_MAINTAINER}")
set(CPACK_RPM_PACKAGE_SUMMARY ${CPACK_PACKAGE_DESCRIPTION_SUMMARY})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_SUGGESTS "gcc, gcc-c++")
configure_file(packaging/rpm-changelog.in rpm-changelog @ONLY)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
# The system owns these folders; the package only puts files in them.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
	/usr/share/man /usr/share/man/man1)

# The source archive: the files git tracks, under fork-demos-<version>/.
# package_tools.cmake chooses them.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "")
include(CPack)
