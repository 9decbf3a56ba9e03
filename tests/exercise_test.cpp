// The cases tell a sound build from a faulty one, each fault in the
// situation that shows it, and refuse a program that is not there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "exercises.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

void
PrintTo(const Exercise &e, std::ostream *os)
{
	*os << e.name;
}

namespace {

class Exercises
    : public under_test::OwnBuildOnly<testing::TestWithParam<Exercise>> {};

TEST_P(Exercises, FailJustTheirSituations)
{
	const Exercise &e = GetParam();
	if (e.by_its_forks && !suite_runner().place().forks_traced)
		GTEST_SKIP() << "tracing a run's forks is refused here";
	std::set<std::string> failed;
	std::set<std::string> failing = e.failing;
	std::string reports;
	std::string skipped;
	for (const Case &c : e.cases()) {
		std::string skip = cannot_check(c, suite_runner().place());
		if (!skip.empty()) {
			failing.erase(c.name);
			skipped = skip;
			continue;
		}
		std::string report = check_case(suite_runner(), e.path, c);
		if (!report.empty()) {
			failed.insert(c.name);
			reports += report;
		}
		// A robust case that fails says what more it asks.
		if (!report.empty() && c.robust != nullptr) {
			EXPECT_NE(report.find(c.robust), std::string::npos)
			    << report;
		}
	}
	if (!e.failing.empty() && failing.empty())
		GTEST_SKIP() << skipped;
	EXPECT_EQ(failed, failing) << reports;
}

const std::set<std::string> buffered_runs = { "pipe", "file", "wait_fails_pipe",
	"arguments_pipe" };
const std::set<std::string> failed_writes = { "write_fails_full_device",
	"write_fails_closed", "write_fails_unread_pipe",
	"write_fails_hung_up_terminal" };
// Where fork_wait's parent prints its line.
const std::set<std::string> parent_lines = { "terminal", "pipe", "file",
	"arguments_terminal", "arguments_pipe" };
const std::set<std::string> failed_waits = { "wait_fails_terminal",
	"wait_fails_pipe" };

// The cases that ask more than the classic exercise, which a textbook
// solution fails and no other.
std::set<std::string>
robust(const std::vector<Case> &cases)
{
	std::set<std::string> names;
	for (const Case &c : cases)
		if (c.robust != nullptr)
			names.insert(c.name);
	return names;
}

// The situations in which the program forks.
std::set<std::string>
forking(const std::vector<Case> &cases)
{
	std::set<std::string> names;
	for (const Case &c : cases)
		if (!c.options.fork_refused)
			names.insert(c.name);
	return names;
}

std::set<std::string>
plus(std::set<std::string> a, const std::set<std::string> &b)
{
	a.insert(b.begin(), b.end());
	return a;
}

} // namespace

const std::vector<Exercise> &
exercises()
{
	static const std::vector<Exercise> all = {
		Exercise{ .name = "fork_wait_sound",
		    .path = EXERCISE_FORK_WAIT_SOUND,
		    .cases = fork_wait_cases,
		    .failing = {} },
		// Through a pipe, the child's exit also kills it with SIGPIPE,
		// so the parent has no code to report and ends with 0.
		Exercise{ .name = "fork_wait_child_flushes",
		    .path = EXERCISE_FORK_WAIT_CHILD_FLUSHES,
		    .cases = fork_wait_cases,
		    .failing = plus(buffered_runs, { "sigpipe_unread_pipe" }) },
		Exercise{ .name = "fork_wait_wrong_code",
		    .path = EXERCISE_FORK_WAIT_WRONG_CODE,
		    .cases = fork_wait_cases,
		    .failing = parent_lines },
		Exercise{ .name = "fork_wait_textbook",
		    .path = EXERCISE_FORK_WAIT_TEXTBOOK,
		    .cases = fork_wait_cases,
		    .failing = robust(fork_wait_cases()) },
		// The pid it prints is not the child's, which the kernel told.
		Exercise{ .name = "fork_wait_wrong_child_pid",
		    .path = EXERCISE_FORK_WAIT_WRONG_CHILD_PID,
		    .cases = fork_wait_cases,
		    .failing = parent_lines },
		Exercise{ .name = "fork_wait_unchecked_wait",
		    .path = EXERCISE_FORK_WAIT_UNCHECKED_WAIT,
		    .cases = fork_wait_cases,
		    .failing = failed_waits },
		Exercise{ .name = "fork_wait_unchecked_writes",
		    .path = EXERCISE_FORK_WAIT_UNCHECKED_WRITES,
		    .cases = fork_wait_cases,
		    .failing = failed_writes },
		// Its standard error holds the expected line, and one more.
		Exercise{ .name = "fork_wait_two_error_lines",
		    .path = EXERCISE_FORK_WAIT_TWO_ERROR_LINES,
		    .cases = fork_wait_cases,
		    .failing = failed_writes },
		// It prints a first child's pid, which ended at once, for the
		// one that printed the line: it fails for forking twice.
		Exercise{ .name = "fork_wait_decoy_child",
		    .path = DECOY,
		    .cases = fork_wait_cases,
		    .failing = forking(fork_wait_cases()),
		    .by_its_forks = true },
		Exercise{ .name = "fork_pids_sound",
		    .path = EXERCISE_FORK_PIDS_SOUND,
		    .cases = fork_pids_cases,
		    .failing = {} },
		// Flushed before fork, the opening line blocks the parent in
		// the full pipe, and no child ever comes to be killed.
		Exercise{ .name = "fork_pids_flush_before_fork",
		    .path = EXERCISE_FORK_PIDS_FLUSH_BEFORE_FORK,
		    .cases = fork_pids_cases,
		    .failing = plus(buffered_runs, { "child_killed" }) },
		Exercise{ .name = "fork_pids_child_loses_buffer",
		    .path = EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER,
		    .cases = fork_pids_cases,
		    .failing = plus(plus(buffered_runs, failed_writes),
			{ "child_killed" }) },
		Exercise{ .name = "fork_pids_textbook",
		    .path = EXERCISE_FORK_PIDS_TEXTBOOK,
		    .cases = fork_pids_cases,
		    .failing = robust(fork_pids_cases()) },
		Exercise{ .name = "fork_pids_wrong_child_pid",
		    .path = EXERCISE_FORK_PIDS_WRONG_CHILD_PID,
		    .cases = fork_pids_cases,
		    .failing = { "terminal", "pipe", "file",
			"wait_fails_terminal", "wait_fails_pipe",
			"arguments_terminal", "arguments_pipe" } },
		// Its child outlives it wherever it is forked, unreaped or
		// running.
		Exercise{ .name = "fork_pids_no_wait",
		    .path = EXERCISE_FORK_PIDS_NO_WAIT,
		    .cases = fork_pids_cases,
		    .failing = forking(fork_pids_cases()) },
		Exercise{ .name = "fork_pids_unchecked_wait",
		    .path = EXERCISE_FORK_PIDS_UNCHECKED_WAIT,
		    .cases = fork_pids_cases,
		    .failing = failed_waits },
		Exercise{ .name = "fork_pids_unchecked_writes",
		    .path = EXERCISE_FORK_PIDS_UNCHECKED_WRITES,
		    .cases = fork_pids_cases,
		    .failing = failed_writes }
	};
	return all;
}

namespace {

INSTANTIATE_TEST_SUITE_P(
    InC, Exercises, testing::ValuesIn(exercises()), param_name<Exercise>);

struct Unusable {
	const char *name; // cppcheck-suppress unusedStructMember
	std::string path;
	std::string report;
};

void
PrintTo(const Unusable &u, std::ostream *os)
{
	*os << u.path;
}

class UnusablePrograms
    : public under_test::OwnBuildOnly<testing::TestWithParam<Unusable>> {};

TEST_P(UnusablePrograms, FailAtOnceSayingWhy)
{
	const Unusable &u = GetParam();
	std::string path = u.path;
	std::string report = u.report;
	std::optional<Scratch> dir;
	// "<dir>" is a folder of the test's own, where the file is made.
	if (path.rfind("<dir>", 0) == 0) {
		dir.emplace("fork-demos-unusable", 0700);
		path.replace(0, 5, dir->path());
		report.replace(0, 5, dir->path());
		std::ofstream(path) << "#!/bin/sh\n";
		ASSERT_EQ(chmod(path.c_str(), 0644), 0);
	}
	EXPECT_EQ(check_case(suite_runner(), path, fork_wait_cases().front()),
	    report);
}

// How a program ended, against a case that asks for a death by SIGPIPE:
// only that death passes.
struct Ending {
	const char *name;
	const char *script; // the program, a shell script
	bool passes;
};

void
PrintTo(const Ending &e, std::ostream *os)
{
	*os << e.name;
}

class Endings
    : public under_test::OwnBuildOnly<testing::TestWithParam<Ending>> {};

TEST_P(Endings, PassOnlyTheDeathTheCaseAsks)
{
	const Ending &e = GetParam();
	const auto sigpipe =
	    std::find_if(fork_wait_cases().begin(), fork_wait_cases().end(),
		[](const Case &c) { return c.signal == SIGPIPE; });
	ASSERT_NE(sigpipe, fork_wait_cases().end());
	const Scratch made("fork-demos-ending", 0700);
	const std::string path = made.path() + "/program";
	std::ofstream(path) << "#!/bin/sh\n" << e.script << "\n";
	ASSERT_EQ(chmod(path.c_str(), 0755), 0);
	Verdict v = judge(suite_runner(), path, *sigpipe);
	EXPECT_EQ(v.not_run, "");
	EXPECT_EQ(v.end_ok, e.passes) << v.result;
}

INSTANTIATE_TEST_SUITE_P(Deaths, Endings,
    testing::Values(
	Ending{ .name = "sigpipe", .script = "kill -PIPE $$", .passes = true },
	Ending{ .name = "sigabrt", .script = "kill -ABRT $$", .passes = false },
	Ending{ .name = "exit_0", .script = "exit 0", .passes = false },
	// What a shell reports for a SIGPIPE, but an exit all the same.
	Ending{ .name = "exit_141", .script = "exit 141", .passes = false }),
    param_name<Ending>);

INSTANTIATE_TEST_SUITE_P(Paths, UnusablePrograms,
    testing::Values(
	Unusable{ .name = "missing",
	    .path = "/nonexistent/fork_wait",
	    .report = "/nonexistent/fork_wait: No such file or directory\n" },
	Unusable{ .name = "folder",
	    .path = "/tmp",
	    .report = "/tmp: not a regular file\n" },
	Unusable{ .name = "not_executable",
	    .path = "<dir>/not-executable",
	    .report = std::string(
			  "<dir>/not-executable: cannot be executed: ") +
		std::strerror(EACCES) + "\n" }),
    param_name<Unusable>);

} // namespace
