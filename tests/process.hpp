// Starts a built program against the real kernel and reports what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

enum class Output {
	terminal,         // a pseudo-terminal in raw mode
	stopped_terminal, // the same, its output suspended until finish()
	pipe,
	full_pipe, // a one-page pipe, already full; finish() drops the filler
	file,
};

struct Options {
	Output output = Output::pipe;
	std::vector<std::string> args;
	// Runs the program as uid and gid 65534 (when started as root) with
	// RLIMIT_NPROC at 1, so that the kernel refuses its fork.
	bool fork_refused = false;
	// The kernel then reaps the program's children itself.
	bool sigchld_ignored = false;
	// SIGKILL to the program's child once it is blocked in write(2), which
	// takes an output that holds the write back (stopped_terminal,
	// full_pipe): it dies before its bytes get out and before it exits.
	bool child_killed = false;
	std::chrono::milliseconds limit{ 10000 };
};

struct Result {
	std::string out;
	std::string err;
	pid_t pid = -1;
	int exit_code = -1; // -1 unless the program exited
	int signal = 0;     // 0 unless a signal ended the program
	bool timed_out = false;
	std::vector<pid_t> left_behind; // children the program did not reap
};

std::ostream &operator<<(std::ostream &os, const Result &r);

class Process {
public:
	Process(const std::string &program, const Options &options);
	~Process();
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;

	// The program's child, once it is blocked in write(2); -1 if none is
	// in time.
	pid_t await_writing_child();
	// Sends SIGKILL to pid and returns once it has ended, so that it can
	// no longer write whatever it was blocked on; false if it did not.
	bool kill_and_await(pid_t pid);
	// Resumes suspended output, collects the streams, reaps the program
	// and any child it left behind.
	Result finish();

private:
	// SIGKILL to the program, its group and every child of ours.
	void kill_all() const noexcept;

	Options options_;
	std::chrono::steady_clock::time_point deadline_;
	std::string copy_; // of the program, for the unprivileged user
	std::string copy_dir_;
	pid_t pid_ = -1;
	int out_ = -1;   // read end, pty master or file
	int slave_ = -1; // kept only while output is suspended
	int err_ = -1;
	std::size_t filler_ = 0;
	bool finished_ = false;
};

Result run(const std::string &program, const Options &options = {});

// Options for the situations the tests put a program in.
Options on(Output output);
Options refusing_fork(Options options);
Options ignoring_sigchld(Options options);
Options with_arguments(Options options);
Options killing_child(Options options);

// Live processes whose parent is ppid, found through /proc.
std::vector<pid_t> children_of(pid_t ppid);

} // namespace harness
