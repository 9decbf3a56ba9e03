# How a program and its manual page are installed, as a distribution ships
# them: a stripped install drops the compiler's ident (.comment) as well,
# and the page is compressed where gzip is found.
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

function(install_manual page)
	set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
	if(NOT GZIP)
		install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
		return()
	endif()
	set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
	# -n: no name or time stamp, so the same page makes the same bytes.
	add_custom_command(OUTPUT ${compressed}
		COMMAND ${GZIP} -9n -c ${source} > ${compressed}
		DEPENDS ${source} VERBATIM)
	string(MAKE_C_IDENTIFIER ${page}.gz target)
	add_custom_target(${target} ALL DEPENDS ${compressed})
	install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
