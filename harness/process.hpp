// A run's life: started contained (contain.hpp) and bounded, its output
// collected, its end awaited, and everything it made ended and removed
// before its report. Runner::run makes one; tests that act on a run
// while it lasts make one themselves. The stages, in order: place.hpp,
// folder.hpp, root.hpp, output.hpp, start.hpp, forks.hpp, end.hpp, remains.hpp,
// result.hpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "descriptor.hpp"
#include "folder.hpp"
#include "forks.hpp"
#include "options.hpp"
#include "proc.hpp"
#include "result.hpp"
#include "runner.hpp"

namespace harness {

class Process {
public:
	Process(
	    Runner &runner, const std::string &program, const Options &options);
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
	std::vector<Leftover> end_all();
	// Once the program has ended, records how in result and returns
	// true; it is not reaped.
	bool record_end(Result &result) const;
	// What the run's processes are before they are killed, so that a
	// report tells how they were left, not how the kill left them.
	void note_as_left();

	Runner &runner_;
	Options options_;
	std::chrono::steady_clock::time_point deadline_;
	Folder folder_;
	pid_t pid_ = -1;
	bool own_id_ = false;     // as root: the run has an id of its own
	bool shared_ipc_ = false; // in the runner's IPC namespace
	std::unique_ptr<Forks> forks_;
	Descriptor mounts_; // its mount namespace, until it has ended
	std::map<pid_t, Status> as_left_;
	Descriptor out_;  // read end, pty master or file; none for no output
	Descriptor held_; // the terminal, kept only while output is suspended
	Descriptor err_;
	std::size_t filler_ = 0;
	bool finished_ = false;
};

} // namespace harness
