// Jobs run each in a process of its own, many at once: a run of the
// harness blocks the process that makes it and uses process-wide state
// (its SIGCHLD descriptor, its registry of live runs, ptrace), so one
// process makes one run at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class Pool {
public:
	// What a job's process computes, and what the grader does with it
	// once it has ended: its bytes, or why it gave none ("" if it did).
	using Work = std::function<std::string()>;
	using Done =
	    std::function<void(const std::string &bytes, const std::string &)>;

	// A job added by a done() runs in the same call of run().
	void add(Work work, Done done);
	// Runs every job, at most jobs at once, until none is left.
	void run(std::size_t jobs);

private:
	struct Job {
		Work work;
		Done done;
	};
	std::deque<Job> waiting_;
};

// Fields as a job's bytes, each its length and then itself, and back; a
// field missing from bytes comes back empty.
std::string packed(const std::vector<std::string> &fields);
std::vector<std::string> unpacked(const std::string &bytes, std::size_t count);
