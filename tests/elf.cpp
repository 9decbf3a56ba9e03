#include "elf.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elf {
namespace {

template <typename T>
T
at(const std::string &image, std::size_t offset)
{
	if (offset > image.size() || image.size() - offset < sizeof(T))
		throw std::runtime_error("truncated ELF file");
	T value;
	std::memcpy(&value, image.data() + offset, sizeof value);
	return value;
}

} // namespace

Program
read(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	std::string image((std::istreambuf_iterator<char>(file)),
	    std::istreambuf_iterator<char>());
	auto header = at<Elf64_Ehdr>(image, 0);
	if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
	    header.e_ident[EI_CLASS] != ELFCLASS64)
		throw std::runtime_error(path + ": not a 64-bit ELF file");

	std::vector<Elf64_Shdr> sections;
	for (std::size_t i = 0; i < header.e_shnum; ++i)
		sections.push_back(at<Elf64_Shdr>(image,
		    header.e_shoff + i * header.e_shentsize));

	Program program;
	for (const Elf64_Shdr &section : sections) {
		if (section.sh_type != SHT_DYNAMIC)
			continue;
		const Elf64_Shdr &strings = sections.at(section.sh_link);
		for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= section.sh_size;
		     off += sizeof(Elf64_Dyn)) {
			auto entry = at<Elf64_Dyn>(image, section.sh_offset + off);
			if (entry.d_tag != DT_NEEDED)
				continue;
			std::size_t name = strings.sh_offset + entry.d_un.d_val;
			if (name >= image.size())
				throw std::runtime_error(path + ": bad DT_NEEDED");
			program.needed.emplace_back(image.c_str() + name);
		}
	}
	return program;
}

} // namespace elf
