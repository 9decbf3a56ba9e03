// Reads what the loader and the dynamic linker would see in a built program.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace elf {

struct Program {
	bool position_independent = false; // ET_DYN marked DF_1_PIE
	bool relro = false;                // has a PT_GNU_RELRO segment
	bool bind_now = false;             // DF_BIND_NOW or DF_1_NOW
	std::vector<std::string> needed;   // DT_NEEDED, in order
	std::set<std::string> imports;     // undefined dynamic symbols
	// The first bytes of main, where the symbol table still names it.
	std::string main_start;
};

// Throws std::runtime_error when path is not a well-formed 64-bit ELF file.
Program read(const std::string &path);

} // namespace elf
