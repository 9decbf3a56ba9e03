# Settings every program carries: the language level, warnings, the
# hardening that distributions give their packages, and a link that keeps
# only the libraries a program really uses, so that it depends on the C
# library alone under g++ and clang++ alike.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
include(cmake/sanitizers.cmake)

set(CMAKE_CXX_EXTENSIONS OFF)
# The probes' results are for the build, not for whoever configures it.
set(CMAKE_REQUIRED_QUIET ON)
check_pie_supported()

add_library(program_options INTERFACE)
target_compile_features(program_options INTERFACE cxx_std_17)
target_compile_options(program_options INTERFACE -Wall -Wextra -Wpedantic)
target_link_libraries(program_options INTERFACE sanitizers)
set_property(TARGET program_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
	string(MAKE_C_IDENTIFIER "HAVE${flag}" have)
	check_cxx_compiler_flag(${flag} ${have})
	if(${have})
		target_compile_options(program_options INTERFACE ${flag})
	endif()
endforeach()
# Fortified calls need the optimizer. A level that the distribution's flags
# or its compiler already set is theirs to keep; 2 is only the default.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS} -O2")
check_cxx_source_compiles([[
#include <stdio.h>
#ifndef _FORTIFY_SOURCE
#error not fortified
#endif
int main() {}
]] FORTIFY_SOURCE_GIVEN)
unset(CMAKE_REQUIRED_FLAGS)
set(optimised_config $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
if(NOT FORTIFY_SOURCE_GIVEN)
	target_compile_options(program_options INTERFACE
		$<${optimised_config}:-D_FORTIFY_SOURCE=2>)
endif()

# Whether this compiler and C library fortify printf in C++ at all (glibc
# before 2.40 does it for g++ only); where they do, the tests demand it.
if(NOT DEFINED PRINTF_FORTIFIED)
	set(probe ${CMAKE_BINARY_DIR}/printf_fortified)
	file(WRITE ${probe}.cpp [[
#undef _FORTIFY_SOURCE
#define _FORTIFY_SOURCE 2
#include <stdio.h>
int main(int n, char **) { printf("%d\n", n); }
]])
	try_compile(built ${probe} SOURCES ${probe}.cpp
		COMPILE_DEFINITIONS -O2 COPY_FILE ${probe}.out)
	set(found "")
	if(built)
		file(STRINGS ${probe}.out found REGEX __printf_chk)
	endif()
	if(found)
		set(PRINTF_FORTIFIED ON CACHE INTERNAL "")
	else()
		set(PRINTF_FORTIFIED OFF CACHE INTERNAL "")
	endif()
endif()

foreach(flag -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
	string(MAKE_C_IDENTIFIER "HAVE${flag}" have)
	check_linker_flag(CXX ${flag} ${have})
	if(${have})
		target_link_options(program_options INTERFACE ${flag})
	endif()
endforeach()
