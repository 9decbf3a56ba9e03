#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "case_test.hpp"
#include "cases.hpp"
#include "proc.hpp"
#include "runner.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"
#include "terminal.hpp"
#include "under_test.hpp"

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
	const Suite suites[] = {
		{ "fork_wait", "FORK_WAIT", under_test::fork_wait,
		    fork_wait_cases },
		{ "fork_pids", "FORK_PIDS", under_test::fork_pids,
		    fork_pids_cases },
	};
	for (const Suite &suite : suites)
		register_cases(suite);
	// What ctest says once at its start: what a run lacks here.
	if (argc == 2 && std::strcmp(argv[1], "--containment") == 0) {
		harness::Runner runner;
		const std::string line = runner.containment_line();
		if (!line.empty())
			std::printf("%s\n", line.c_str());
		return 0;
	}
	// What ctest lists: each case by name, with its grade.
	if (argc == 2 && std::strcmp(argv[1], "--list-cases") == 0) {
		for (const Suite &suite : suites)
			for (const Case &c : suite.cases())
				std::printf("%s.%s %s\n", suite.program, c.name,
				    grade(c));
		return 0;
	}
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
