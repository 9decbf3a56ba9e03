#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>

#include "proc.hpp"
#include "runner.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"
#include "terminal.hpp"

namespace {

harness::Runner *made;

} // namespace

harness::Runner &
suite_runner()
{
	return *made;
}

std::vector<pid_t>
children_but_the_keeper()
{
	std::vector<pid_t> children = harness::all_children_of(getpid());
	std::erase(children, made->keeper().pid());
	return children;
}

int
main(int argc, char **argv)
{
	harness::provide_terminals();
	testing::InitGoogleTest(&argc, argv);
#ifdef __linux__
	// Orphans of a program under test come back here, where a test can
	// see that they were left unreaped.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
		perror("prctl");
		return 1;
	}
#endif
	// Listing the tests runs none.
	if (testing::GTEST_FLAG(list_tests))
		return RUN_ALL_TESTS();
	// What a test process killed before its tests ended left.
	remove_stale_scratch();
	harness::Runner runner;
	// cppcheck-suppress danglingLifetime ; cleared before runner ends
	made = &runner;
	const int failed = RUN_ALL_TESTS();
	made = nullptr;
	return failed;
}
