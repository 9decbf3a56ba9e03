// The programs' cases, each as a test of its own for ctest, and what
// ctest reads when it starts.
//
//	run_cases --list		each case and its grade
//	run_cases --containment		what a run lacks here
//	run_cases --case NAME RECORDS	the case NAME, as its test
//
// A case's test gives its own case's verdict, and then, within its time,
// runs the cases that no other test has come to yet and leaves their
// records for their own tests (records.hpp): one runner's start and probe
// of the place then serve many cases.
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "case.hpp"
#include "cases.hpp"
#include "records.hpp"
#include "runner.hpp"
#include "terminal.hpp"
#include "under_test.hpp"

namespace {

// A program's cases, and the build they run against.
struct Suite {
	const char *program;  // "fork_wait"
	const char *variable; // "FORK_WAIT", which may name another build
	std::string (*path)();
	const std::vector<Case> &(*cases)();
};

const Suite suites[] = {
	{ .program = "fork_wait",
	    .variable = "FORK_WAIT",
	    .path = under_test::fork_wait,
	    .cases = fork_wait_cases },
	{ .program = "fork_pids",
	    .variable = "FORK_PIDS",
	    .path = under_test::fork_pids,
	    .cases = fork_pids_cases },
};

// Past this, a test takes no other case: each run ends within its 10 s,
// and ctest ends a test at 60.
constexpr std::chrono::seconds helping{ 30 };

std::string
name_of(const Suite &suite, const Case &c)
{
	return std::string(suite.program) + "." + c.name;
}

// Made at the first run: a test whose record was left it needs none.
class Runs {
public:
	Record run(const Suite &suite, const Case &c)
	{
		std::string skip = under_test::not_named(suite.variable);
		if (skip.empty())
			skip = cannot_check(c, runner().place());
		if (!skip.empty())
			return { .outcome = Outcome::skipped, .text = skip };
		std::string report;
		try {
			report = check_case(runner(), suite.path(), c);
		} catch (const std::exception &e) {
			report = std::string("the run failed: ") + e.what();
		}
		if (report.empty())
			return { .outcome = Outcome::passed, .text = "" };
		return { .outcome = Outcome::failed, .text = report };
	}

private:
	harness::Runner &runner()
	{
		if (!runner_)
			runner_.emplace();
		return *runner_;
	}

	std::optional<harness::Runner> runner_;
};

// As ctest's SKIP_RETURN_CODE and tests/skipped.awk read it.
int
told(const std::string &name, const Record &record)
{
	switch (record.outcome) {
	case Outcome::passed:
		return 0;
	case Outcome::failed:
		std::cout << name << " failed:\n" << record.text << "\n";
		return 1;
	case Outcome::skipped:
		break;
	}
	std::cout << "Skipped\n"
		  << record.text << "\n[  SKIPPED ] " << name << "\n";
	return 77;
}

int
check(const std::string &name, const Records &records)
{
	const auto start = std::chrono::steady_clock::now();
	// Orphans of a program under test come back here, where a case can
	// see that they were left unreaped.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
		std::perror("prctl");
		return 1;
	}
	Runs runs;
	std::optional<Record> own;
	for (const Suite &suite : suites)
		for (const Case &c : suite.cases())
			if (name_of(suite, c) == name) {
				Hold hold = records.hold(name);
				own = hold.take();
				if (!own) {
					own = runs.run(suite, c);
					hold.taken();
				}
			}
	if (!own) {
		std::cerr << "run_cases: " << name << ": no such case\n";
		return 1;
	}
	const int status = told(name, *own);
	std::cout.flush();
	for (const Suite &suite : suites) {
		if (!under_test::not_named(suite.variable).empty())
			continue;
		for (const Case &c : suite.cases()) {
			if (std::chrono::steady_clock::now() - start > helping)
				return status;
			Hold hold = records.try_hold(name_of(suite, c));
			if (hold.held() && !hold.done())
				hold.put(runs.run(suite, c));
		}
	}
	return status;
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
		for (const Suite &suite : suites)
			for (const Case &c : suite.cases())
				std::printf("%s %s\n",
				    name_of(suite, c).c_str(), grade(c));
		return 0;
	}
	harness::provide_terminals();
	if (argc == 2 && std::strcmp(argv[1], "--containment") == 0) {
		harness::Runner runner;
		const std::string line = runner.containment_line();
		if (!line.empty())
			std::printf("%s\n", line.c_str());
		return 0;
	}
	if (argc == 4 && std::strcmp(argv[1], "--case") == 0) {
		const Records records(argv[3]);
		return check(argv[2], records);
	}
	std::cerr << "usage: run_cases --list | --containment | --case name "
		     "records\n";
	return 2;
}
