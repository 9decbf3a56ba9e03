// What the runs of one process share, made once and owned by one object:
// the probe of the place, its terminals, a proc of its own, the memory
// group, as root the empty network namespace and the shared part of the
// runs' roots, the system call filters, the tracer of the runs' forks, the
// runs not over yet, and SIGCHLD as a descriptor, held back from the caller
// until the object ends, when the caller's own signal mask comes back. A
// test process or a grader makes one; a worker forked from it uses its
// copy, one run at a time.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <set>
#include <string>

#include "descriptor.hpp"
#include "end.hpp"
#include "filter.hpp"
#include "forks.hpp"
#include "keeper.hpp"
#include "memory.hpp"
#include "namespaces.hpp"
#include "options.hpp"
#include "place.hpp"
#include "result.hpp"
#include "terminal.hpp"

namespace harness {

class Runner {
public:
	// throws std::system_error
	Runner();
	~Runner();
	Runner(const Runner &) = delete;
	Runner &operator=(const Runner &) = delete;

	// Starts program, contained (contain.hpp) and bounded, and reports
	// what it did once every process of it has ended and its folder is
	// removed.
	Result run(const std::string &program, const Options &options = {});

	// What the place allows; probed again once the caller has changed
	// its uid.
	const Place &place();
	// "containment: " and what a run lacks here, and why; empty where it
	// lacks nothing.
	std::string containment_line();
	bool memory_bounded() const { return memory_.procs() != -1; }

	// For the stages of a run.
	int memory_group() const { return memory_.procs(); }
	const std::string &memory_path() const { return memory_.path(); }
	int network() const { return network_.get(); }
	// A proc of the runner's own, where the runs' IPC limits are written.
	int proc() const { return proc_.get(); }
	// The shared part of root's runs' roots (root.hpp); -1 for none.
	int shared_root() const
	{
		return place_.namespaces == Namespaces::direct
		    ? shared_.mounts.get()
		    : -1;
	}
	// The IPC namespace that comes with it, for a run that no other
	// run of this process lasts beside; -1 for none.
	int shared_ipc() const;
	// Removes what a run left in it. throws std::system_error
	void empty_shared_ipc() const { empty_ipc(shared_); }
	// The system call filter for a run in this place.
	const Filter &filter() const { return *filter_; }
	const Terminals &terminals() const { return terminals_; }
	Tracer &tracer() { return tracer_; }
	std::set<pid_t> &live_runs() { return live_runs_; }
	// What is no run's: the first processes of the live runs, each the
	// top of its own, and the keeper.
	std::set<pid_t> others() const;
	const Keeper &keeper() const { return keeper_; }
	int child_events() const { return child_events_.get(); }
	// Waits until a child's state may have changed, or deadline; true
	// for the first. A change that came before the call is kept for it.
	bool await_child(Clock::time_point deadline);

private:
	uid_t probed_as_;
	Terminals terminals_;
	Descriptor proc_;
	Place place_;
	MemoryGroup memory_;
	Keeper keeper_{ memory_.path() };
	Descriptor network_;
	SharedRoot shared_;
	std::unique_ptr<Filter> filter_;
	Tracer tracer_;
	std::set<pid_t> live_runs_;
	sigset_t caller_mask_;
	Descriptor child_events_;
};

} // namespace harness
