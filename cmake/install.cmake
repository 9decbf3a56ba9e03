# How a program and its files are installed, as a distribution ships them:
# a stripped install drops the compiler's ident (.comment) as well, and
# manual pages and changelogs are compressed where gzip is found.
find_program(GZIP gzip)

function(install_program target)
	install(TARGETS ${target})
	if(CMAKE_OBJCOPY)
		install(CODE "
			if(CMAKE_INSTALL_DO_STRIP)
				execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
					--remove-section=.comment
					\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
					COMMAND_ERROR_IS_FATAL ANY)
			endif()")
	endif()
endfunction()

# Installs source (a path) into destination, gzipped.
function(install_compressed source destination)
	if(NOT GZIP)
		install(FILES ${source} DESTINATION ${destination})
		return()
	endif()
	get_filename_component(name ${source} NAME)
	set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
	# -n: no name or time stamp, so the same file makes the same bytes.
	add_custom_command(OUTPUT ${compressed}
		COMMAND ${GZIP} -9n -c ${source} > ${compressed}
		DEPENDS ${source} VERBATIM)
	string(MAKE_C_IDENTIFIER ${name}.gz target)
	add_custom_target(${target} ALL DEPENDS ${compressed})
	install(FILES ${compressed} DESTINATION ${destination})
endfunction()

function(install_manual page)
	install_compressed(${CMAKE_CURRENT_SOURCE_DIR}/${page}
		${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
