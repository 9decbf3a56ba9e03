# cpack -G DEB: both programs and their manual pages in one Debian package.
set(CPACK_PACKAGE_NAME fork-demos)
set(CPACK_PACKAGE_VENDOR "The fork_wait and fork_pids developers")
set(CPACK_PACKAGE_CONTACT "fork-demos developers <devel@fork-demos.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
	"programs that show fork, wait and stdio buffering at work")
set(CPACK_PACKAGE_DESCRIPTION
	"fork_wait forks a child that ends with exit code 25 and reports the code
that reaches the parent through the wait status. fork_pids lets a parent
and its child report their process IDs, and shows the buffered opening
line that fork copies into the child when the output is a pipe or a file.
Both report in Italian, for teaching operating systems.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the C library, at the version the programs need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
