# SANITIZE=address,undefined builds the programs and the tests with those
# sanitizers; any report ends the process with a failure.
set(SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list, empty for none")

add_library(sanitizers INTERFACE)
if(SANITIZE)
	target_compile_options(sanitizers INTERFACE
		-fsanitize=${SANITIZE} -fno-sanitize-recover=all
		-fno-omit-frame-pointer)
	target_link_options(sanitizers INTERFACE -fsanitize=${SANITIZE})
	# Under the sanitizers GCC 12 reports uninitialized uses in libstdc++
	# (std::regex, std::function) that are not there.
	if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
		target_compile_options(sanitizers INTERFACE -Wno-maybe-uninitialized)
	endif()
endif()
