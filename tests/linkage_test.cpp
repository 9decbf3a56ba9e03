/*
 * Checks, for each program listed at the end, that the C library is its sole dynamic dependency.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf.hpp"

namespace {

struct Program {
	const char *name;
	const char *path;
};

void
PrintTo(const Program &p, std::ostream *os)
{
	*os << p.path;
}

class Linkage : public testing::TestWithParam<Program> {};

TEST_P(Linkage, NeedsOnlyTheCLibrary)
{
#if !defined(__linux__) || !defined(__GLIBC__)
	GTEST_SKIP() << "reads the dynamic section of a glibc ELF program";
#else
	// The whole list must match: a second library fails, and so does an empty list.
	EXPECT_EQ(elf::read(GetParam().path).needed,
	    std::vector<std::string>{ "libc.so.6" });
#endif
}

// Names become test suffixes: keep them unique, alphanumeric or underscore.
INSTANTIATE_TEST_SUITE_P(Programs, Linkage,
    testing::Values(Program{ "fork_wait", FORK_WAIT },
	Program{ "fork_pids", FORK_PIDS }),
    [](const testing::TestParamInfo<Program> &info) { return info.param.name; });

} // namespace
