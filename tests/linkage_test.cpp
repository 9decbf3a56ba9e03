#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf.hpp"

namespace {

class Linkage : public testing::TestWithParam<const char *> {};

TEST_P(Linkage, NeedsOnlyTheCLibrary)
{
#if !defined(__linux__) || !defined(__GLIBC__)
	GTEST_SKIP() << "reads the dynamic section of a glibc ELF program";
#else
	EXPECT_EQ(elf::read(GetParam()).needed,
	    std::vector<std::string>{ "libc.so.6" });
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, Linkage, testing::Values(FORK_WAIT));

} // namespace
