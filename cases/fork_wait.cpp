// fork_wait's situations, a row each: what the program must then print on
// standard output and standard error, and how it must end.
#include <cerrno>
#include <csignal>
#include <string>

#include "case.hpp"
#include "cases.hpp"
#include "process.hpp"

namespace {

using harness::Output;

const std::string child_line =
    "[figlio] termina con codice 25 PID=<child> PPID=<pid>\n";
const std::string parent_line =
    "[genitore] codice figlio 25 PID=<pid>, CHILD_PID=<child>\n";

// What the robust cases ask beyond the classic exercise.
const char *const failed_wait =
    "a failed wait reported on standard error, and status 1";
const char *const failed_write =
    "a failed write reported on standard error, and status 1";

} // namespace

const std::vector<Case> &
fork_wait_cases()
{
	static const std::vector<Case> cases = {
		// On a terminal the child's line is out before its _exit; on a
		// pipe or a file it is still in the buffer that _exit throws
		// away.
		{ .name = "terminal",
		    .options = { .output = Output::terminal },
		    .out = child_line + parent_line,
		    .err = "",
		    .status = 0 },
		{ .name = "pipe",
		    .options = { .output = Output::pipe },
		    .out = parent_line,
		    .err = "",
		    .status = 0 },
		{ .name = "file",
		    .options = { .output = Output::file },
		    .out = parent_line,
		    .err = "",
		    .status = 0 },
		{ .name = "fork_refused_terminal",
		    .options = { .output = Output::terminal,
			.fork_refused = true },
		    .out = "",
		    .err = error_line("fork", EAGAIN),
		    .status = 1 },
		{ .name = "fork_refused_pipe",
		    .options = { .output = Output::pipe, .fork_refused = true },
		    .out = "",
		    .err = error_line("fork", EAGAIN),
		    .status = 1 },
		// The kernel reaps the child itself, so wait has nothing to
		// collect.
		{ .name = "wait_fails_terminal",
		    .options = { .output = Output::terminal,
			.sigchld_ignored = true },
		    .out = child_line,
		    .err = error_line("wait", ECHILD),
		    .status = 1,
		    .robust = failed_wait },
		{ .name = "wait_fails_pipe",
		    .options = { .output = Output::pipe,
			.sigchld_ignored = true },
		    .out = "",
		    .err = error_line("wait", ECHILD),
		    .status = 1,
		    .robust = failed_wait },
		{ .name = "arguments_terminal",
		    .options = { .output = Output::terminal,
			.args = { "-x", "--", "extra" } },
		    .out = child_line + parent_line,
		    .err = "",
		    .status = 0 },
		{ .name = "arguments_pipe",
		    .options = { .output = Output::pipe,
			.args = { "-x", "--", "extra" } },
		    .out = parent_line,
		    .err = "",
		    .status = 0 },
		// The child blocks in its write to the suspended terminal, so
		// it is killed for certain before its _exit.
		{ .name = "child_killed",
		    .options = { .output = Output::stopped_terminal,
			.child_killed = true },
		    .out = "",
		    .err = "",
		    .status = 0 },
		// The parent's line is all that is written; the child writes
		// nothing through a file or a pipe, and still ends with 25.
		{ .name = "write_fails_full_device",
		    .options = { .output = Output::full_device },
		    .out = "",
		    .err = error_line("write", ENOSPC),
		    .status = 1,
		    .robust = failed_write },
		{ .name = "write_fails_closed",
		    .options = { .output = Output::closed },
		    .out = "",
		    .err = error_line("write", EBADF),
		    .status = 1,
		    .robust = failed_write },
		{ .name = "write_fails_unread_pipe",
		    .options = { .output = Output::unread_pipe,
			.sigpipe_ignored = true },
		    .out = "",
		    .err = error_line("write", EPIPE),
		    .status = 1,
		    .robust = failed_write },
		// The child's line fails unseen, as every write of a child that
		// ends with _exit; the parent's once, line-buffered as on any
		// terminal.
		{ .name = "write_fails_hung_up_terminal",
		    .options = { .output = Output::hung_up_terminal },
		    .out = "",
		    .err = error_line("write", EIO),
		    .status = 1,
		    .robust = failed_write },
		{ .name = "sigpipe_unread_pipe",
		    .options = { .output = Output::unread_pipe },
		    .out = "",
		    .err = "",
		    .signal = SIGPIPE },
	};
	return cases;
}
