# Run by each install rule, before it installs into destination: adds to
# record the folders of destination that are not there yet, the ones the
# install is about to make. The record's first line is where the install
# goes; an install over the same place keeps the folders that the earlier
# one made and that are still there.
set(place "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(NOT DEFINED dirs_made)
	set(dirs_made "")
	if(EXISTS "${record}")
		file(STRINGS "${record}" earlier)
		list(POP_FRONT earlier earlier_place)
		if(earlier_place STREQUAL place)
			foreach(dir IN LISTS earlier)
				if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
					list(APPEND dirs_made "${dir}")
				endif()
			endforeach()
		endif()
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
file(WRITE "${record}" "${place}\n${content}\n")
