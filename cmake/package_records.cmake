# Run by cpack once the package's files are staged: puts back this build's
# install records as they were before cpack's own install wrote them.
foreach(record IN LISTS CPACK_FORK_DEMOS_INSTALL_RECORDS)
	if(EXISTS ${record}.kept)
		file(RENAME ${record}.kept ${record})
	else()
		file(REMOVE ${record})
	endif()
endforeach()
