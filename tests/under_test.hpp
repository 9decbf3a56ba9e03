// Which builds the cases run against: this tree's own, or any other that
// FORK_WAIT and FORK_PIDS name when the tests are run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace under_test {

// The program a suite of cases runs; empty when it is not under test.
std::string fork_wait();
std::string fork_pids();

// Why a test is skipped: empty when this tree's own programs are under
// test, else the reason that only the named programs' cases run.
std::string not_own_build();
// Why a program's cases are skipped: empty when it is under test.
std::string not_named(const char *variable);

// A fixture whose tests check this tree's own build or the harness, and
// so run only when no other build is named.
template <typename Base>
class OwnBuildOnly : public Base {
protected:
	void SetUp() override
	{
		std::string skip = not_own_build();
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
};

} // namespace under_test
