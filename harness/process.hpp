// Starts a built program against the real kernel, contained (see
// contain.hpp) and bounded, and reports what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "forks.hpp"
#include "output.hpp"
#include "proc.hpp"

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
	// On a terminal, what waits in its input; standard input is then the
	// terminal too, else /dev/null.
	std::string typed{};
	// Folders of the caller's that the run sees, read-only, where they
	// are; its own /tmp, /var/tmp and /dev/shm hide the rest of theirs.
	std::vector<std::string> visible{};
};

// What is kept of each output stream; a program that writes more is killed.
constexpr std::size_t output_bound = std::size_t{ 1 } << 20;

// A process that the program left behind, and how it was found.
struct Leftover {
	pid_t pid;
	std::string what; // "sleep, still running", ...
};

struct Result {
	std::string out;
	std::string err;
	pid_t pid = -1;
	uid_t id = 0;       // the uid and gid the program ran as
	int exit_code = -1; // -1 unless the program exited
	int signal = 0;     // 0 unless a signal ended the program
	bool timed_out = false;
	bool flooded = false; // wrote more than output_bound to a stream
	std::vector<Leftover> left_behind; // processes it did not reap
	// The program's children, in the order it forked them, where its
	// forks were traced.
	std::optional<std::vector<pid_t>> children;
	std::string work_dir;        // removed by the time run() returns
	std::string cleanup_failure; // why it was not; empty if it was
};

// The situation in words: where the output went, the arguments, what was
// refused or staged.
std::string describe(const Options &options);
// How the program ended, in words: "exit 0", "killed by signal 9", ...
std::string describe_end(const Result &result);
// text as a C string literal, control characters escaped; past a few KiB,
// its start and its end only.
std::string quoted(const std::string &text);

std::ostream &operator<<(std::ostream &os, const Result &r);

// The caller's side of a run's folder: a copy of the program that the run
// cannot change, and the place of its work folder, which is the run's own
// tmpfs.
class Folder {
public:
	explicit Folder(const std::string &program);
	~Folder();
	Folder(const Folder &) = delete;
	Folder &operator=(const Folder &) = delete;

	const std::string &top() const { return top_; }
	const std::string &program() const { return program_; }
	const std::string &work() const { return work_; }
	// An empty folder where the run's root is made.
	const std::string &root() const { return root_; }
	// Why it could not be removed; empty once it is.
	std::string remove();

private:
	std::string top_;
	std::string program_;
	std::string work_;
	std::string root_;
};

class Process {
public:
	Process(const std::string &program, const Options &options);
	~Process();
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;

	pid_t pid() const { return pid_; }
	// The program's child, once it is blocked in write(2); -1 if none is
	// in time, or none can come.
	pid_t await_writing_child();
	// Sends SIGKILL to pid and returns once it has ended, so that it can
	// no longer write whatever it was blocked on; false if it did not.
	bool kill_and_await(pid_t pid);
	// Resumes suspended output, collects the streams, reaps the program,
	// ends every process it left behind and removes its folder.
	Result finish();

private:
	// SIGKILL to every process of the run.
	void kill_all() const noexcept;
	// Reaps every process of the run, its first last, and returns the
	// others: those the program left behind.
	std::vector<Leftover> end_all() const;
	// Whether the program has ended, and how, into result; it is not
	// reaped.
	bool ended(Result &result) const;
	// What the run's processes are before they are killed, so that a
	// report tells how they were left, not how the kill left them.
	void note_as_left();

	Options options_;
	std::chrono::steady_clock::time_point deadline_;
	Folder folder_;
	pid_t pid_ = -1;
	bool own_id_ = false; // as root: the run has an id of its own
	std::unique_ptr<Forks> forks_;
	std::map<pid_t, Status> as_left_;
	int out_ = -1;  // read end, pty master or file; -1 for no output
	int held_ = -1; // the terminal, kept only while output is suspended
	int err_ = -1;
	std::size_t filler_ = 0;
	bool finished_ = false;
};

Result run(const std::string &program, const Options &options = {});

} // namespace harness
