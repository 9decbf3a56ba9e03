#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "case.hpp"
#include "process.hpp"

namespace {

using harness::ignoring_sigchld;
using harness::killing_child;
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
	    "", 0 },
	// The child blocks in its write to the suspended terminal, so it is
	// killed for certain before its _exit.
	Case{ "child_killed", killing_child(on(Output::stopped_terminal)), "",
	    "", 0 }),
    case_name);

} // namespace
