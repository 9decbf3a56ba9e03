# Read before project(). A configure that found no C++ compiler (clang++
# not yet installed, say) leaves in the cache what it made of having none:
# an executable format of Unknown, empty flags for each build type, and the
# GNU binutils in place of the compiler's own. Once the compiler is there,
# the next configure would take those and fail on an RPATH for want of ELF.
# Those entries go, so that project() makes them anew, as in a fresh build
# folder; what the command line or a preset set is kept.
if(DEFINED CACHE{CMAKE_EXECUTABLE_FORMAT}
		AND "$CACHE{CMAKE_EXECUTABLE_FORMAT}" STREQUAL "Unknown"
		AND NOT EXISTS
		"${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}/CMakeCXXCompiler.cmake")
	message(STATUS "An earlier configure here found no C++ compiler: "
		"what it left in the cache is made anew")
	unset(CMAKE_EXECUTABLE_FORMAT CACHE)
	foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
		if("$CACHE{CMAKE_CXX_FLAGS_${config}}" STREQUAL "")
			unset(CMAKE_CXX_FLAGS_${config} CACHE)
		endif()
	endforeach()
	foreach(tool ADDR2LINE AR DLLTOOL LINKER NM OBJCOPY OBJDUMP RANLIB
			READELF STRIP CXX_COMPILER_AR CXX_COMPILER_RANLIB)
		unset(CMAKE_${tool} CACHE)
	endforeach()
endif()
