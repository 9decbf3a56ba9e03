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

const std::string opening_line =
    "all'inizio sono il processo genitore con pid <pid>\n";
const std::string child_line =
    R"(sono il processo figlio con pid (\d+) e genitore <pid>\n)";
const std::string parent_line =
    "sono il processo genitore con pid <pid> e genitore <ppid>\n";

// On a terminal each line is out as it is printed, and nothing orders the
// parent's line against the child's.
const std::string on_terminal = opening_line + "(?:" + parent_line +
    child_line + "|" + child_line + parent_line + ")";
// On a pipe or a file the opening line is still buffered at fork, so each
// process writes it out again with its own line, the child first since the
// parent flushes only after wait.
const std::string buffered =
    opening_line + child_line + opening_line + parent_line;

class ForkPids : public testing::TestWithParam<Case> {};

TEST_P(ForkPids, Reports)
{
	run_case(FORK_PIDS, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Situations, ForkPids,
    testing::Values(
	Case{ "terminal", on(Output::terminal), on_terminal, "", 0 },
	Case{ "pipe", on(Output::pipe), buffered, "", 0 },
	Case{ "file", on(Output::file), buffered, "", 0 },
	Case{ "fork_refused_terminal", refusing_fork(on(Output::terminal)),
	    opening_line, error_line("fork", EAGAIN), 1 },
	Case{ "fork_refused_pipe", refusing_fork(on(Output::pipe)),
	    opening_line, error_line("fork", EAGAIN), 1 },
	// The kernel reaps the child itself, so wait has nothing to collect;
	// exit(1) still flushes the parent's line.
	Case{ "wait_fails_terminal", ignoring_sigchld(on(Output::terminal)),
	    on_terminal, error_line("wait", ECHILD), 1 },
	Case{ "wait_fails_pipe", ignoring_sigchld(on(Output::pipe)), buffered,
	    error_line("wait", ECHILD), 1 },
	Case{ "arguments_terminal", with_arguments(on(Output::terminal)),
	    on_terminal, "", 0 },
	Case{ "arguments_pipe", with_arguments(on(Output::pipe)), buffered, "",
	    0 },
	// In a full pipe the child blocks in the write that its exit(0)
	// makes, so it is killed for certain before its line gets out.
	Case{ "child_killed", killing_child(on(Output::full_pipe)),
	    opening_line + parent_line, "", 0 }),
    case_name);

} // namespace
