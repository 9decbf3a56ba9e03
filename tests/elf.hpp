// Reads what the dynamic linker would see in a built program.
#pragma once

#include <string>
#include <vector>

namespace elf {

struct Program {
	std::vector<std::string> needed; // DT_NEEDED, in order
};

// Throws std::runtime_error when path is not a 64-bit ELF file.
Program read(const std::string &path);

} // namespace elf
