// What ctest lists where FORK_WAIT or FORK_PIDS names a build: exactly the
// named programs' cases, labelled with their grades, and none of the
// suite's own checks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "scratch.hpp"

namespace {

struct Listing {
	const char *name;
	std::vector<std::string> named; // the variables set
	const char *label;              // ctest's -L; null for none
};

void
PrintTo(const Listing &l, std::ostream *os)
{
	*os << l.name;
}

class Listed
    : public under_test::OwnBuildOnly<testing::TestWithParam<Listing>> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		scratch_.emplace("fork-demos-listing", 0700);
		top_ = scratch_->path();
	}

	// ctest -N, in a folder of its own that reads this build's list of
	// cases: the log it writes would otherwise be the running ctest's.
	std::set<std::string> listed(const Listing &l) const
	{
		std::ofstream(top_ + "/CTestTestfile.cmake")
		    << "include(\"" CASES_CMAKE "\")\n";
		std::vector<std::string> words = { CTEST, "-N", "--test-dir",
			top_ };
		if (l.label != nullptr)
			words.insert(words.end(), { "-L", l.label });
		std::vector<char *> argv;
		argv.reserve(words.size() + 1);
		std::transform(words.begin(), words.end(),
		    std::back_inserter(argv),
		    [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		const std::string out = top_ + "/out";
		pid_t child = fork();
		if (child == 0) {
			// The harness holds SIGCHLD back in this process, and a
			// mask outlives exec: ctest would never see its
			// children end.
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			for (const char *variable :
			    { "FORK_WAIT", "FORK_PIDS", "FORK_LIBC" })
				unsetenv(variable);
			for (const std::string &variable : l.named)
				setenv(variable.c_str(), "/nonexistent", 1);
			int fd = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
			if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
				_exit(127);
			execv(argv[0], argv.data());
			_exit(127);
		}
		int status = -1;
		EXPECT_EQ(waitpid(child, &status, 0), child);
		EXPECT_EQ(status, 0);
		std::ifstream in(out);
		std::set<std::string> names;
		static const std::regex test(R"(^ *Test +#[0-9]+: (\S+)$)");
		std::smatch m;
		for (std::string line; std::getline(in, line);)
			if (std::regex_match(line, m, test))
				names.insert(m[1]);
		return names;
	}

private:
	std::optional<Scratch> scratch_;
	std::string top_;
};

TEST_P(Listed, AreTheNamedProgramsCasesAlone)
{
	const Listing &l = GetParam();
	std::set<std::string> expected;
	for (const std::string &variable : l.named) {
		bool wait = variable == "FORK_WAIT";
		for (const Case &c :
		    wait ? fork_wait_cases() : fork_pids_cases())
			if (l.label == nullptr ||
			    std::string(grade(c)) == l.label)
				expected.insert(
				    std::string(
					wait ? "fork_wait." : "fork_pids.") +
				    c.name);
	}
	EXPECT_EQ(listed(l), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Listed,
    testing::Values(
	Listing{
	    .name = "fork_wait", .named = { "FORK_WAIT" }, .label = nullptr },
	Listing{
	    .name = "fork_pids", .named = { "FORK_PIDS" }, .label = nullptr },
	Listing{ .name = "both",
	    .named = { "FORK_WAIT", "FORK_PIDS" },
	    .label = nullptr },
	Listing{ .name = "fork_pids_classic",
	    .named = { "FORK_PIDS" },
	    .label = "classic" },
	Listing{ .name = "both_robust",
	    .named = { "FORK_WAIT", "FORK_PIDS" },
	    .label = "robust" }),
    param_name<Listing>);

} // namespace
