// The situation a run is started in: where its output goes, its
// arguments, what the kernel refuses it, and its time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "output.hpp"

namespace harness {

struct Options {
	Output output = Output::pipe;
	std::vector<std::string> args{};
	// RLIMIT_NPROC at 1, so that the kernel refuses the program's fork.
	bool fork_refused = false;
	// The kernel then reaps the program's children itself.
	bool sigchld_ignored = false;
	// A write into an unread pipe then fails with EPIPE instead.
	bool sigpipe_ignored = false;
	// SIGKILL to the program's child once it is blocked in write(2), which
	// takes an output that holds the write back (stopped_terminal,
	// full_pipe): it dies before its bytes get out and before it exits.
	bool child_killed = false;
	std::chrono::milliseconds limit{ 10000 };
	// On a terminal, what waits in its input, standard input being the
	// terminal too; elsewhere a file in memory that holds it, which no
	// other process can open. Empty: /dev/null.
	std::string typed{};
	// Folders of the caller's that the run sees, read-only, where they
	// are; its own /tmp, /var/tmp and /dev/shm hide the rest of theirs.
	std::vector<std::string> visible{};
};

} // namespace harness
