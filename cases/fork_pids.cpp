// fork_pids's situations, a row each: what the program must then print on
// standard output and standard error, and how it must end.
#include <cerrno>
#include <csignal>
#include <string>

#include "case.hpp"
#include "cases.hpp"
#include "process.hpp"

namespace {

using harness::Output;

const std::string opening_line =
    "all'inizio sono il processo genitore con pid <pid>\n";
const std::string child_line =
    "sono il processo figlio con pid <child> e genitore <pid>\n";
const std::string parent_line =
    "sono il processo genitore con pid <pid> e genitore <ppid>\n";

// What the robust cases ask beyond the classic exercise.
const char *const failed_writes =
    "each process's failed write reported on standard error, and status 1";

// On a terminal each line is out as it is printed, and nothing orders the
// parent's line against the child's.
const Expected on_terminal = { opening_line + parent_line + child_line,
	opening_line + child_line + parent_line };
// On a pipe or a file the opening line is still buffered at fork, so each
// process writes it out again with its own line, the child first since the
// parent flushes only after wait.
const std::string buffered =
    opening_line + child_line + opening_line + parent_line;

} // namespace

const std::vector<Case> &
fork_pids_cases()
{
	static const std::vector<Case> cases = {
		{ .name = "terminal",
		    .options = { .output = Output::terminal },
		    .out = on_terminal,
		    .err = "",
		    .status = 0 },
		{ .name = "pipe",
		    .options = { .output = Output::pipe },
		    .out = buffered,
		    .err = "",
		    .status = 0 },
		{ .name = "file",
		    .options = { .output = Output::file },
		    .out = buffered,
		    .err = "",
		    .status = 0 },
		// exit(1) flushes the opening line.
		{ .name = "fork_refused_terminal",
		    .options = { .output = Output::terminal,
			.fork_refused = true },
		    .out = opening_line,
		    .err = error_line("fork", EAGAIN),
		    .status = 1 },
		{ .name = "fork_refused_pipe",
		    .options = { .output = Output::pipe, .fork_refused = true },
		    .out = opening_line,
		    .err = error_line("fork", EAGAIN),
		    .status = 1 },
		// The kernel reaps the child itself, so wait has nothing to
		// collect; exit(1) still flushes the parent's line.
		{ .name = "wait_fails_terminal",
		    .options = { .output = Output::terminal,
			.sigchld_ignored = true },
		    .out = on_terminal,
		    .err = error_line("wait", ECHILD),
		    .status = 1 },
		{ .name = "wait_fails_pipe",
		    .options = { .output = Output::pipe,
			.sigchld_ignored = true },
		    .out = buffered,
		    .err = error_line("wait", ECHILD),
		    .status = 1 },
		{ .name = "arguments_terminal",
		    .options = { .output = Output::terminal,
			.args = { "-x", "--", "extra" } },
		    .out = on_terminal,
		    .err = "",
		    .status = 0 },
		{ .name = "arguments_pipe",
		    .options = { .output = Output::pipe,
			.args = { "-x", "--", "extra" } },
		    .out = buffered,
		    .err = "",
		    .status = 0 },
		// In a full pipe the child blocks in the write that flushes its
		// buffer, so it is killed for certain before its line gets out.
		{ .name = "child_killed",
		    .options = { .output = Output::full_pipe,
			.child_killed = true },
		    .out = opening_line + parent_line,
		    .err = "",
		    .status = 0 },
		// Each process reports its own failed write, the child first:
		// the parent flushes only after wait.
		{ .name = "write_fails_full_device",
		    .options = { .output = Output::full_device },
		    .out = "",
		    .err = error_line("write", ENOSPC) +
			error_line("write", ENOSPC),
		    .status = 1,
		    .robust = failed_writes },
		{ .name = "write_fails_closed",
		    .options = { .output = Output::closed },
		    .out = "",
		    .err =
			error_line("write", EBADF) + error_line("write", EBADF),
		    .status = 1,
		    .robust = failed_writes },
		{ .name = "write_fails_unread_pipe",
		    .options = { .output = Output::unread_pipe,
			.sigpipe_ignored = true },
		    .out = "",
		    .err =
			error_line("write", EPIPE) + error_line("write", EPIPE),
		    .status = 1,
		    .robust = failed_writes },
		// The opening line fails before fork, and the child inherits
		// the stream's error with its copy of it: each process reports.
		{ .name = "write_fails_hung_up_terminal",
		    .options = { .output = Output::hung_up_terminal },
		    .out = "",
		    .err = error_line("write", EIO) + error_line("write", EIO),
		    .status = 1,
		    .robust = failed_writes },
		{ .name = "sigpipe_unread_pipe",
		    .options = { .output = Output::unread_pipe },
		    .out = "",
		    .err = "",
		    .signal = SIGPIPE },
	};
	return cases;
}
