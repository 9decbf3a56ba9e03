# How a program and its files are installed, as a distribution ships them:
# a stripped install drops the compiler's ident (.comment) as well, and
# manual pages and changelogs are compressed where gzip is found.
find_program(GZIP gzip)

# install_manifest.txt names the files an install wrote, not the folders it
# made; each rule first notes those of its destination that are not there
# yet, so that uninstall removes them too once they are empty.
set(INSTALL_DIRS_MADE ${PROJECT_BINARY_DIR}/install_dirs_made.txt)
function(note_dirs_made destination)
	install(CODE "
		set(destination \"\${CMAKE_INSTALL_PREFIX}/${destination}\")
		set(record \"${INSTALL_DIRS_MADE}\")
		include(\"${PROJECT_SOURCE_DIR}/cmake/dirs_made.cmake\")")
endfunction()

# cmake --build <build> --target uninstall, as CMake's FAQ has it.
if(NOT TARGET uninstall)
	configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in
		uninstall.cmake @ONLY)
	add_custom_target(uninstall
		COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/uninstall.cmake
		USES_TERMINAL VERBATIM)
endif()

function(install_program target)
	note_dirs_made(${CMAKE_INSTALL_BINDIR})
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

function(install_file source destination)
	note_dirs_made(${destination})
	install(FILES ${source} DESTINATION ${destination})
endfunction()

# Installs source (a path) into destination, gzipped.
function(install_compressed source destination)
	if(NOT GZIP)
		install_file(${source} ${destination})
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
	install_file(${compressed} ${destination})
endfunction()

function(install_manual page)
	install_compressed(${CMAKE_CURRENT_SOURCE_DIR}/${page}
		${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
