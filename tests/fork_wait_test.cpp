#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>

#include "process.hpp"

namespace {

using harness::Output;

// Patterns in which <pid> stands for the program's own pid; every capture
// group is the child's pid.
const std::string child_line =
    R"(\[figlio\] termina con codice 25 PID=(\d+) PPID=<pid>\n)";
const std::string parent_line =
    R"(\[genitore\] codice figlio 25 PID=<pid>, CHILD_PID=(\d+)\n)";

std::string
error_line(const char *call, int error)
{
	return std::string(call) + ": " + std::strerror(error) + "\n";
}

struct Case {
	const char *name;
	harness::Options options;
	std::string out; // a pattern, as above
	std::string err;
	int status;
};

void
PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class ForkWait : public testing::TestWithParam<Case> {};

TEST_P(ForkWait, Reports)
{
	const Case &c = GetParam();
	harness::Result r = harness::run(FORK_WAIT, c.options);
	ASSERT_FALSE(r.timed_out) << r;
	EXPECT_TRUE(r.left_behind.empty()) << r;

	std::string pattern = std::regex_replace(c.out, std::regex("<pid>"),
	    std::to_string(r.pid));
	std::smatch match;
	ASSERT_TRUE(std::regex_match(r.out, match, std::regex(pattern)))
	    << "expected /" << pattern << "/\n" << r;
	for (std::size_t i = 1; i < match.size(); ++i) {
		EXPECT_EQ(match[i], match[1]) << "one child, one pid\n" << r;
		EXPECT_NE(match[i], std::to_string(r.pid)) << r;
	}
	EXPECT_EQ(r.err, c.err) << r;
	EXPECT_EQ(r.exit_code, c.status) << r;
}

using harness::ignoring_sigchld;
using harness::on;
using harness::refusing_fork;
using harness::with_arguments;

INSTANTIATE_TEST_SUITE_P(Situations, ForkWait,
    testing::Values(
	// On a terminal the child's line is out before its _exit; on a pipe
	// or a file it is still in the buffer that _exit throws away.
	Case{ "terminal", on(Output::terminal), child_line + parent_line, "",
	    0 },
	Case{ "pipe", on(Output::pipe), parent_line, "", 0 },
	Case{ "file", on(Output::file), parent_line, "", 0 },
	Case{ "fork_refused_terminal", refusing_fork(on(Output::terminal)), "",
	    error_line("fork", EAGAIN), 1 },
	Case{ "fork_refused_pipe", refusing_fork(on(Output::pipe)), "",
	    error_line("fork", EAGAIN), 1 },
	// The kernel reaps the child itself, so wait has nothing to collect.
	Case{ "wait_fails_terminal", ignoring_sigchld(on(Output::terminal)),
	    child_line, error_line("wait", ECHILD), 1 },
	Case{ "wait_fails_pipe", ignoring_sigchld(on(Output::pipe)), "",
	    error_line("wait", ECHILD), 1 },
	Case{ "arguments_terminal", with_arguments(on(Output::terminal)),
	    child_line + parent_line, "", 0 },
	Case{ "arguments_pipe", with_arguments(on(Output::pipe)), parent_line,
	    "", 0 }),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// The child blocks in its write to the suspended terminal, so it is
// killed for certain before its _exit.
TEST(ForkWaitChildKilled, ParentPrintsNothing)
{
	harness::Process p(FORK_WAIT, on(Output::stopped_terminal));
	pid_t child = p.await_child();
	ASSERT_NE(child, -1) << "no child appeared";
	ASSERT_EQ(kill(child, SIGKILL), 0);
	harness::Result r = p.finish();

	ASSERT_FALSE(r.timed_out) << r;
	EXPECT_TRUE(r.left_behind.empty()) << r;
	EXPECT_EQ(r.out, "") << r;
	EXPECT_EQ(r.err, "") << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

} // namespace
