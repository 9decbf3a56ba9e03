# Read by cpack for each generator. A package made without its tools would
# lack its Depends or Architecture, so a missing tool stops it here.
cmake_policy(VERSION 3.25)
if(CPACK_GENERATOR STREQUAL "DEB")
	set(tools dpkg:dpkg dpkg-shlibdeps:dpkg-dev file:file)
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(tools rpmbuild:rpm)
elseif(EXISTS ${CPACK_FORK_DEMOS_SOURCE_DIR}/.git)
	set(tools git:git)
else()
	set(tools)
endif()
foreach(entry IN LISTS tools)
	string(REPLACE ":" ";" entry ${entry})
	list(GET entry 0 tool)
	list(GET entry 1 package)
	unset(found)
	find_program(found ${tool} NO_CACHE)
	if(NOT found)
		message(FATAL_ERROR "${CPACK_GENERATOR} package: ${tool} is "
			"missing; it is in the Debian package ${package}")
	endif()
	set(found_${tool} ${found})
endforeach()

# rpmbuild cannot work in a path that holds a space, so there the .rpm is
# made in a fresh folder of the temporary directory, and cpack copies it
# back. The next generator, or the next cpack, removes that folder.
set(rpm_stage_record ${CPACK_FORK_DEMOS_BINARY_DIR}/_CPack_Packages/rpm-stage)
if(EXISTS ${rpm_stage_record})
	file(READ ${rpm_stage_record} stage)
	file(REMOVE_RECURSE ${stage} ${rpm_stage_record})
endif()
if(CPACK_GENERATOR STREQUAL "RPM" AND CPACK_PACKAGE_DIRECTORY MATCHES " ")
	set(tmp $ENV{TMPDIR})
	if(NOT IS_DIRECTORY "${tmp}" OR tmp MATCHES " ")
		set(tmp /tmp)
	endif()
	execute_process(COMMAND mktemp -d ${tmp}/fork-demos-rpm.XXXXXXXXXX
		OUTPUT_VARIABLE stage OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)
	file(WRITE ${rpm_stage_record} ${stage})
	set(CPACK_OUTPUT_FILE_PREFIX ${CPACK_PACKAGE_DIRECTORY})
	set(CPACK_PACKAGE_DIRECTORY ${stage})
endif()

# CPackRPM asks "${RPM_EXECUTABLE} --suggests" whether weak dependencies
# are known, but never sets the variable, so without it the package's
# Suggests is dropped with a warning for project developers.
if(CPACK_GENERATOR STREQUAL "RPM")
	find_program(RPM_EXECUTABLE rpm NO_CACHE)
endif()

# rpmbuild opens the rpm database, which Debian's rpm keeps in ~/.rpmdb;
# the package's build keeps its own beside the package's other work.
if(CPACK_GENERATOR STREQUAL "RPM")
	string(APPEND CPACK_RPM_SPEC_MORE_DEFINE
		"\n%define _dbpath ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/rpmdb")
endif()

# cpack's own install writes this build's install_manifest.txt and folder
# record too, naming the package's paths, where uninstall would read them:
# each is kept aside here and put back once the package's files are staged.
foreach(record IN LISTS CPACK_FORK_DEMOS_INSTALL_RECORDS)
	file(REMOVE ${record}.kept)
	if(EXISTS ${record})
		file(COPY_FILE ${record} ${record}.kept)
	endif()
endforeach()

# The source archive holds what git tracks, no more: the working tree's
# other files are copied past. A tree that is no git checkout, such as an
# unpacked source archive, gives all its files but what a build or a
# teacher left in it.
if(NOT CPACK_GENERATOR STREQUAL "TXZ")
	return()
endif()
if(EXISTS ${CPACK_FORK_DEMOS_SOURCE_DIR}/.git)
	# One name a line, unquoted; none of this tree's names holds a
	# newline or a semicolon.
	execute_process(COMMAND ${found_git} -c core.quotepath=off ls-files
		WORKING_DIRECTORY ${CPACK_FORK_DEMOS_SOURCE_DIR}
		OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)
	string(REPLACE "\n" ";" files "${files}")
else()
	message(STATUS "TXZ package: no git checkout, so the archive holds "
		"every file of the tree but what builds and grading left")
	file(GLOB_RECURSE files LIST_DIRECTORIES false
		RELATIVE ${CPACK_FORK_DEMOS_SOURCE_DIR}
		${CPACK_FORK_DEMOS_SOURCE_DIR}/*)
	# As debian/source/options leaves them out.
	list(FILTER files EXCLUDE REGEX
		"^(build|rpm-build|reports|submissions)/|^grades\\.csv$")
endif()
set(stage ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/tree)
file(REMOVE_RECURSE ${stage})
foreach(file IN LISTS files)
	if(file)
		get_filename_component(dir ${stage}/${file} DIRECTORY)
		file(COPY ${CPACK_FORK_DEMOS_SOURCE_DIR}/${file}
			DESTINATION ${dir})
	endif()
endforeach()
set(CPACK_INSTALLED_DIRECTORIES "${stage};/")
set(CPACK_IGNORE_FILES "")
