#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "case.hpp"
#include "process.hpp"

namespace {

using harness::ignoring_sigchld;
using harness::on;
using harness::Output;
using harness::refusing_fork;
using harness::with_arguments;

const std::string child_line =
    R"(\[figlio\] termina con codice 25 PID=(\d+) PPID=<pid>\n)";
const std::string parent_line =
    R"(\[genitore\] codice figlio 25 PID=<pid>, CHILD_PID=(\d+)\n)";

class ForkWait : public testing::TestWithParam<Case> {};

TEST_P(ForkWait, Reports)
{
	run_case(FORK_WAIT, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Situations, ForkWait,
    testing::Values(
	// On a terminal the child's line is out before its _exit; on a pipe
	// or a file it is still in the buffer that _exit throws away.
	Case{
	    "terminal", on(Output::terminal), child_line + parent_line, "", 0 },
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
    case_name);

// The child blocks in its write to the suspended terminal, so it is
// killed for certain before its _exit.
TEST(ForkWaitChildKilled, ParentPrintsNothing)
{
	harness::Process p(FORK_WAIT, on(Output::stopped_terminal));
	pid_t child = p.await_child();
	ASSERT_NE(child, -1) << "no child appeared";
	ASSERT_TRUE(p.kill_and_await(child));
	harness::Result r = p.finish();

	ASSERT_FALSE(r.timed_out) << r;
	EXPECT_TRUE(r.left_behind.empty()) << r;
	EXPECT_EQ(r.out, "") << r;
	EXPECT_EQ(r.err, "") << r;
	EXPECT_EQ(r.exit_code, 0) << r;
}

} // namespace
