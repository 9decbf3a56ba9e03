// Jobs run in worker processes, many at once. A run of the harness blocks
// the process that makes it, so each worker has a runner of its own (its
// SIGCHLD, live runs, tracer, memory group and network), makes one run at
// a time and takes job after job; the grader's own process only hands jobs
// out and takes answers back, waiting on no one worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner.hpp"

class Pool {
public:
	// What a worker makes of a job's request, with its runner: the answer
	// the grader gets.
	using Serve = std::function<std::string(
	    harness::Runner &runner, const std::string &request)>;
	// What the grader does with a job's answer, or with why there is none
	// (failure: its worker was killed, and then answer is empty). A
	// done() may add jobs. A worker that fails by itself, or a fork
	// that a pids cgroup refused its run, ends run() by an exception.
	using Done = std::function<void(
	    const std::string &answer, const std::string &failure)>;

	// At most jobs workers at once, each serving with serve; the
	// grader becomes the subreaper of their runs.
	Pool(std::size_t jobs, Serve serve);
	// Ends every worker, and so its run, and reaps it.
	~Pool();
	Pool(const Pool &) = delete;
	Pool &operator=(const Pool &) = delete;

	// A job that comes first goes before every other; each in the order
	// added. One that waits, mostly, on its program makes room for
	// another once it has run for slow: a program that hangs holds its
	// worker, not the class.
	struct Order {
		bool first;
		bool waits;
	};
	static constexpr std::chrono::milliseconds slow{ 250 };
	// Workers at most, for each of jobs, with those that wait.
	static constexpr std::size_t most_per_job = 4;

	void add(std::string request, Done done,
	    Order order = { .first = false, .waits = false });
	// Runs every job until none is left, and returns 0; or until a
	// signal comes on signals (a signalfd), and returns its number.
	int run(int signals);

private:
	struct Job {
		std::string request;
		Done done;
		bool waits;
	};
	struct Worker {
		pid_t pid;
		int pidfd; // readable once it has ended
		int to;    // its requests
		int from;  // its answers, read without blocking
		std::string bytes;
		std::optional<Job> job;
		std::chrono::steady_clock::time_point given{};
	};

	// false where the system refused a process or a descriptor.
	bool start_worker();
	void give(Worker &w, Job job);
	// What has come from w: answers taken, and once it has ended, it
	// reaped and its pid -1.
	void take(Worker &w, bool ended);
	// Ends and reaps every child of the grader's that is no worker: what
	// a worker killed mid-run left, its keeper given a moment to end its
	// runs first.
	void end_orphans();

	// Workers whose job is not yet past slow, or does not wait.
	std::size_t counted() const;
	// Milliseconds until the first of those is past slow; -1 for none.
	int until_slow() const;

	std::size_t jobs_;
	std::size_t most_;
	Serve serve_;
	bool waiting() const { return !first_.empty() || !last_.empty(); }
	Job next();

	std::deque<Job> first_;
	std::deque<Job> last_;
	std::vector<Worker> workers_;
};

// Fields as a job's bytes, each its length and then itself, and back; a
// field missing from bytes comes back empty.
std::string packed(const std::vector<std::string> &fields);
std::vector<std::string> unpacked(const std::string &bytes, std::size_t count);
