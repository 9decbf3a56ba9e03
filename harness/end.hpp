// The end of a run: the changes of its processes' states as they come,
// the deadline that bounds each wait, and the ending of every process of
// the run, the sweep of its uid as root, its first process reaped last.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "proc.hpp"
#include "result.hpp"

namespace harness {

using Clock = std::chrono::steady_clock;

// Every change of a child's state, as a descriptor to poll: SIGCHLD, held
// back for it. The runs' first processes set their own mask.
int child_events();

// Milliseconds to deadline, for poll.
int until(Clock::time_point deadline);

// Waits until a child's state may have changed, or deadline; true for the
// first. A change that came before the call is kept for it.
bool await_child(Clock::time_point deadline);

// The first processes of the runs of this process that are not over.
std::set<pid_t> &live_runs();

// The processes of the run whose first process is first, but first, as
// they are now: of uid id where the run has an id of its own, else every
// process below this one but the other runs.
std::map<pid_t, Status> processes_of(std::optional<uid_t> id, pid_t first);

// Ends and reaps what a run without an id of its own left, then its first
// process; each as it was left, if as_left knew it.
std::vector<Leftover> end_left_behind(
    pid_t first, const std::map<pid_t, Status> &as_left);

// The same for a run of its own id, wherever its processes went.
std::vector<Leftover> end_run(
    uid_t id, pid_t first, const std::map<pid_t, Status> &as_left);

// Run as root: SIGKILL to every process of the run's id, from a process
// that the run cannot signal; none can fork past it. Returns once it is
// sent.
void sweep(uid_t id);

} // namespace harness
