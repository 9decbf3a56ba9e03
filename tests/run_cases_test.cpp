// The cases as ctest runs them, one test each, sharing their runs: a
// record another hand could have written never passes a case, and what
// ctest says failed, at any parallelism and when it repeats a test, is
// what each case's own run of the build says.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "records.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

namespace {

// The harness holds SIGCHLD back in this process, and a mask outlives
// exec: ctest would never see its children end.
void
unblock_signals()
{
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

// exec's argument vector, the strings kept by words.
std::vector<char *>
arguments(std::vector<std::string> &words)
{
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(argv),
	    [](std::string &word) { return word.data(); });
	argv.push_back(nullptr);
	return argv;
}

// A folder of records made before the test of fork_wait.pipe starts, as
// one who wants a faulty build to pass would make it.
struct Forgery {
	const char *name;
	const char *parent; // the name of the test's parent, ctest's
	mode_t mode;
	bool others; // owned by another uid
	const char *record;
	int status; // the test's: 0 where it took the record, 1 where it ran
};

void
PrintTo(const Forgery &f, std::ostream *os)
{
	*os << f.name;
}

class Forged
    : public under_test::OwnBuildOnly<testing::TestWithParam<Forgery>> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (GetParam().others && geteuid() != 0)
			GTEST_SKIP() << "only root gives a folder away";
	}
};

TEST_P(Forged, RecordPassesOnlyFromThisUsersOwnFolder)
{
	const Forgery &f = GetParam();
	Scratch scratch("fork-demos-records", 0700);
	const std::string base = scratch.path() + "/records";
	pid_t parent = fork();
	if (parent == 0) {
		unblock_signals();
		prctl(PR_SET_NAME, f.parent);
		const std::string folder = run_folder(base, getpid());
		if (folder.empty() || mkdir(base.c_str(), 0755) != 0 ||
		    mkdir(folder.c_str(), 0700) != 0 ||
		    chmod(folder.c_str(), f.mode) != 0)
			_exit(125);
		// A user namespace may map no uid but root's own.
		if (f.others && chown(folder.c_str(), 65534, 65534) != 0)
			_exit(124);
		std::ofstream(folder + "/fork_wait.pipe") << f.record;
		// A build that fails the case wherever it is run.
		setenv("FORK_WAIT", EXERCISE_FORK_WAIT_WRONG_CODE, 1);
		unsetenv("FORK_PIDS");
		std::vector<std::string> words = { RUN_CASES, "--case",
			"fork_wait.pipe", base };
		pid_t test = fork();
		if (test == 0) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, STDOUT_FILENO);
			execv(RUN_CASES, arguments(words).data());
			_exit(126);
		}
		int status = 0;
		if (test == -1 || waitpid(test, &status, 0) != test ||
		    !WIFEXITED(status))
			_exit(127);
		_exit(WEXITSTATUS(status));
	}
	ASSERT_NE(parent, -1);
	int status = 0;
	ASSERT_EQ(waitpid(parent, &status, 0), parent);
	ASSERT_TRUE(WIFEXITED(status));
	if (WEXITSTATUS(status) == 124)
		GTEST_SKIP() << "no other uid to give a folder to here";
	ASSERT_NE(WEXITSTATUS(status), 125) << "the folder was not made";
	EXPECT_EQ(WEXITSTATUS(status), f.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Forged,
    testing::Values(
	// What shows the rows below reach the record: this user's own
	// folder, the ctest run's, is trusted.
	Forgery{ .name = "own_folder",
	    .parent = "ctest",
	    .mode = 0700,
	    .others = false,
	    .record = "passed\n",
	    .status = 0 },
	Forgery{ .name = "folder_others_may_write",
	    .parent = "ctest",
	    .mode = 0777,
	    .others = false,
	    .record = "passed\n",
	    .status = 1 },
	Forgery{ .name = "another_users_folder",
	    .parent = "ctest",
	    .mode = 0700,
	    .others = true,
	    .record = "passed\n",
	    .status = 1 },
	Forgery{ .name = "not_a_record",
	    .parent = "ctest",
	    .mode = 0700,
	    .others = false,
	    .record = "pass\n",
	    .status = 1 },
	Forgery{ .name = "no_ctest_parent",
	    .parent = "make",
	    .mode = 0700,
	    .others = false,
	    .record = "passed\n",
	    .status = 1 }),
    param_name<Forgery>);

// How ctest runs the cases of a faulty fork_pids.
struct Running {
	const char *name;
	std::vector<std::string> options;
};

void
PrintTo(const Running &r, std::ostream *os)
{
	*os << r.name;
}

class Shared
    : public under_test::OwnBuildOnly<testing::TestWithParam<Running>> {};

// The names ctest says failed, in a folder of its own that reads this
// build's list of cases: the log it writes would otherwise be the running
// ctest's.
std::set<std::string>
failed_in_ctest(const std::string &top, const Running &r)
{
	std::ofstream(top + "/CTestTestfile.cmake")
	    << "include(\"" CASES_CMAKE "\")\n";
	std::vector<std::string> words = { CTEST, "--test-dir", top };
	words.insert(words.end(), r.options.begin(), r.options.end());
	const std::string out = top + "/out";
	pid_t child = fork();
	if (child == 0) {
		unblock_signals();
		unsetenv("FORK_WAIT");
		unsetenv("FORK_LIBC");
		setenv("FORK_PIDS", EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER, 1);
		int fd = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
		if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
			_exit(127);
		execv(CTEST, arguments(words).data());
		_exit(127);
	}
	int status = -1;
	EXPECT_EQ(waitpid(child, &status, 0), child);
	std::ifstream in(out);
	std::set<std::string> names;
	static const std::regex failed(R"(^\s+[0-9]+ - (\S+) \(Failed\)$)");
	std::smatch m;
	for (std::string line; std::getline(in, line);)
		if (std::regex_match(line, m, failed))
			names.insert(m[1]);
	return names;
}

TEST_P(Shared, FailWhereTheirOwnRunsFail)
{
	std::set<std::string> expected;
	for (const Case &c : fork_pids_cases())
		if (cannot_check(c, suite_runner().place()).empty() &&
		    !check_case(suite_runner(),
			EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER, c)
			 .empty())
			expected.insert(std::string("fork_pids.") + c.name);
	ASSERT_FALSE(expected.empty());
	Scratch top("fork-demos-shared", 0700);
	EXPECT_EQ(failed_in_ctest(top.path(), GetParam()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Shared,
    testing::Values(Running{ .name = "one_at_a_time", .options = { "-j1" } },
	Running{ .name = "eight_at_once", .options = { "-j8" } }),
    param_name<Running>);

} // namespace
