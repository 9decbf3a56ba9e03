#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"

namespace {

struct Program {
	const char *name;
	const char *path;
	// -fstack-protector-strong guards only functions with arrays or
	// locals whose address is taken: fork_wait's status word, given to
	// wait. fork_pids has none, and is the same built with it or without.
	bool stack_protected; // cppcheck-suppress unusedStructMember
};

void
PrintTo(const Program &p, std::ostream *os)
{
	*os << p.name << " at " << p.path;
}

// What the dynamic linker sees in a program as it is shipped; a sanitized
// build brings its own runtime libraries and interceptors.
class BuiltProgram
    : public under_test::OwnBuildOnly<testing::TestWithParam<Program>> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
#if !defined(__linux__) || !defined(__GLIBC__)
		GTEST_SKIP()
		    << "reads the dynamic section of a glibc ELF program";
#elif defined(SANITIZED)
		GTEST_SKIP() << "built with sanitizers";
#endif
	}
};

TEST_P(BuiltProgram, NeedsOnlyTheCLibrary)
{
	EXPECT_EQ(elf::read(GetParam().path).needed,
	    std::vector<std::string>{ "libc.so.6" });
}

TEST_P(BuiltProgram, IsHardened)
{
	elf::Program program = elf::read(GetParam().path);
	EXPECT_TRUE(program.position_independent) << "not a PIE";
	EXPECT_TRUE(program.relro) << "no PT_GNU_RELRO";
	EXPECT_TRUE(program.bind_now) << "no BIND_NOW: RELRO is only partial";
	if (GetParam().stack_protected) {
		EXPECT_TRUE(program.imports.count("__stack_chk_fail"))
		    << "no stack protector";
	}
#ifdef CF_PROTECTED
	// -fcf-protection: an indirect branch may land only on an endbr64,
	// which opens every function that one may reach, main among them.
	EXPECT_EQ(program.main_start, "\xf3\x0f\x1e\xfa")
	    << "main does not begin with endbr64";
#endif
#ifdef PRINTF_FORTIFIED
	EXPECT_TRUE(program.imports.count("__printf_chk"))
	    << "printf is not fortified";
	EXPECT_FALSE(program.imports.count("printf"))
	    << "an unfortified printf";
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, BuiltProgram,
    testing::Values(
	Program{
	    .name = "fork_wait", .path = FORK_WAIT, .stack_protected = true },
	Program{
	    .name = "fork_pids", .path = FORK_PIDS, .stack_protected = false }),
    param_name<Program>);

} // namespace
