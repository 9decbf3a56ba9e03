# Settings every program carries: the language level, warnings, and a link
# that keeps only the libraries a program really uses, so that it depends on
# the C library alone under g++ and clang++ alike.
include(CheckLinkerFlag)

set(CMAKE_CXX_EXTENSIONS OFF)

add_library(program_options INTERFACE)
target_compile_features(program_options INTERFACE cxx_std_17)
target_compile_options(program_options INTERFACE -Wall -Wextra -Wpedantic)

check_linker_flag(CXX -Wl,--as-needed HAVE_AS_NEEDED)
if(HAVE_AS_NEEDED)
	target_link_options(program_options INTERFACE -Wl,--as-needed)
endif()
