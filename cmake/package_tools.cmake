# Read by cpack for each generator. A package made without its tools would
# lack its Depends or Architecture, so a missing tool stops it here.
if(CPACK_GENERATOR STREQUAL "DEB")
	set(tools dpkg:dpkg dpkg-shlibdeps:dpkg-dev file:file)
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(tools rpmbuild:rpm)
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
endforeach()

# The source archive holds what git tracks, no more: the working tree's
# other files are copied past.
if(CPACK_GENERATOR STREQUAL "TXZ" AND
		EXISTS ${CPACK_FORK_DEMOS_SOURCE_DIR}/.git)
	# One name a line, unquoted; none of this tree's names holds a
	# newline or a semicolon.
	execute_process(COMMAND git -c core.quotepath=off ls-files
		WORKING_DIRECTORY ${CPACK_FORK_DEMOS_SOURCE_DIR}
		OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)
	string(REPLACE "\n" ";" tracked "${tracked}")
	set(stage ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/tracked)
	file(REMOVE_RECURSE ${stage})
	foreach(file IN LISTS tracked)
		if(file)
			get_filename_component(dir ${stage}/${file} DIRECTORY)
			file(COPY ${CPACK_FORK_DEMOS_SOURCE_DIR}/${file}
				DESTINATION ${dir})
		endif()
	endforeach()
	set(CPACK_INSTALLED_DIRECTORIES "${stage};/")
	set(CPACK_IGNORE_FILES "")
endif()
