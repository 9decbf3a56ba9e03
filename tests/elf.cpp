/*
 * Loads a whole ELF file into memory and picks out of its headers the facts that a Program holds.
 * Image does the bounds-checked reads, and its failures end in bad(), which throws with the path
 * in front. read() checks the file header first, then walks the segments, then the sections, whose
 * links lead to the string tables that names come from.
 */
#include "elf.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace elf {
namespace {

class Image {
public:
	explicit Image(const std::string &path) : path_(path)
	{
		std::ifstream file(path, std::ios::binary);
		bytes_.assign(std::istreambuf_iterator<char>(file),
		    std::istreambuf_iterator<char>());
	}

	template <typename T>
	T at(std::size_t offset) const
	{
		// The offset is compared first so that the subtraction cannot wrap: of 100 bytes, a
		// 64-byte T may start at 36 but not at 37.
		if (offset > bytes_.size() ||
		    bytes_.size() - offset < sizeof(T))
			bad("truncated");
		T value;
		// Copied out, since an offset in the file need not be aligned for T.
		std::memcpy(&value, bytes_.data() + offset, sizeof value);
		return value;
	}

	std::string string(const Elf64_Shdr &table, std::size_t index) const
	{
		std::size_t offset = table.sh_offset + index;
		if (index >= table.sh_size || offset >= bytes_.size())
			bad("string out of its table");
		return bytes_.c_str() + offset;
	}

	std::vector<Elf64_Sym> symbols(const Elf64_Shdr &table) const
	{
		std::vector<Elf64_Sym> found;
		// A partial entry at the end is left out: 50 bytes of 24-byte symbols give two.
		for (std::size_t off = 0;
		     off + sizeof(Elf64_Sym) <= table.sh_size;
		     off += sizeof(Elf64_Sym))
			found.push_back(at<Elf64_Sym>(table.sh_offset + off));
		return found;
	}

	[[noreturn]] void bad(const char *why) const
	{
		throw std::runtime_error(path_ + ": " + why);
	}

private:
	std::string path_;
	std::string bytes_;
};

} // namespace

Program
read(const std::string &path)
{
	Image image(path);
	auto header = image.at<Elf64_Ehdr>(0);
	if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
	    header.e_ident[EI_CLASS] != ELFCLASS64)
		image.bad("not a 64-bit ELF file");

	Program program;
	for (std::size_t i = 0; i < header.e_phnum; ++i) {
		auto segment = image.at<Elf64_Phdr>(
		    header.e_phoff + i * header.e_phentsize);
		if (segment.p_type == PT_GNU_RELRO)
			program.relro = true;
	}

	std::vector<Elf64_Shdr> sections;
	// Collected before any is examined, as sh_link may name a later section.
	for (std::size_t i = 0; i < header.e_shnum; ++i)
		sections.push_back(image.at<Elf64_Shdr>(
		    header.e_shoff + i * header.e_shentsize));
	for (const Elf64_Shdr &section : sections) {
		if (section.sh_link >= sections.size())
			continue;
		const Elf64_Shdr &strings = sections[section.sh_link];
		if (section.sh_type == SHT_DYNAMIC) {
			for (std::size_t off = 0;
			     off + sizeof(Elf64_Dyn) <= section.sh_size;
			     off += sizeof(Elf64_Dyn)) {
				auto entry = image.at<Elf64_Dyn>(
				    section.sh_offset + off);
				if (entry.d_tag == DT_NEEDED)
					program.needed.push_back(image.string(
					    strings, entry.d_un.d_val));
				else if (entry.d_tag == DT_FLAGS &&
				    (entry.d_un.d_val & DF_BIND_NOW) != 0)
					program.bind_now = true;
				else if (entry.d_tag == DT_FLAGS_1) {
					if ((entry.d_un.d_val & DF_1_NOW) != 0)
						program.bind_now = true;
					// Shared libraries are ET_DYN too, so the type alone would not tell a program.
					if ((entry.d_un.d_val & DF_1_PIE) != 0)
						program.position_independent =
						    header.e_type == ET_DYN;
				}
			}
		} else if (section.sh_type == SHT_SYMTAB) {
			for (const Elf64_Sym &symbol : image.symbols(section)) {
				if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
				    symbol.st_shndx >= sections.size() ||
				    image.string(strings, symbol.st_name) !=
					"main")
					continue;
				const Elf64_Shdr &code =
				    sections[symbol.st_shndx];
				// From address to file offset: with sh_addr 0x1000, sh_offset 0x400 and st_value
				// 0x1040, main is at 0x440.
				std::size_t at = code.sh_offset +
				    (symbol.st_value - code.sh_addr);
				for (std::size_t i = 0; i < 4; ++i)
					program.main_start +=
					    image.at<char>(at + i);
			}
		} else if (section.sh_type == SHT_DYNSYM) {
			// The nameless first entry of a symbol table is undefined as well, hence the test of
			// st_name.
			for (const Elf64_Sym &symbol : image.symbols(section))
				if (symbol.st_shndx == SHN_UNDEF &&
				    symbol.st_name != 0)
					program.imports.insert(image.string(
					    strings, symbol.st_name));
		}
	}
	return program;
}

} // namespace elf
