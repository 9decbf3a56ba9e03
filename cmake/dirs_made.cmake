# Run by each install rule, before it installs into destination: adds to
# record the folders of destination that are not there yet, the ones the
# install is about to make. The first rule of an install keeps an earlier
# install's folders that are still there.
if(NOT DEFINED dirs_made)
	set(dirs_made "")
	if(EXISTS "${record}")
		file(STRINGS "${record}" earlier)
		foreach(dir IN LISTS earlier)
			if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
				list(APPEND dirs_made "${dir}")
			endif()
		endforeach()
	endif()
endif()
cmake_path(SET dir NORMALIZE "${destination}")
string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
while(dir AND NOT IS_DIRECTORY "$ENV{DESTDIR}${dir}")
	list(APPEND dirs_made "${dir}")
	cmake_path(GET dir PARENT_PATH dir)
endwhile()
list(REMOVE_DUPLICATES dirs_made)
list(JOIN dirs_made "\n" content)
file(WRITE "${record}" "${content}\n")
