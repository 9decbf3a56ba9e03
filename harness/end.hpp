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

class Runner;

// Milliseconds to deadline, for poll.
int until(Clock::time_point deadline);

// The processes of the run whose first process is first, but first, as
// they are now: of uid id where the run has an id of its own, else every
// process below this one but the other live runs.
std::map<pid_t, Status> processes_of(
    const std::set<pid_t> &live, std::optional<uid_t> id, pid_t first);

// Ends and reaps what a run without an id of its own left, then its first
// process; each as it was left, if as_left knew it.
std::vector<Leftover> end_left_behind(const std::set<pid_t> &live, pid_t first,
    const std::map<pid_t, Status> &as_left);

// The same for a run of its own id, wherever its processes went.
std::vector<Leftover> end_run(Runner &runner, uid_t id, pid_t first,
    const std::map<pid_t, Status> &as_left);

// Run as root: SIGKILL to every process of the run's id, from a process
// that the run cannot signal; none can fork past it. Returns once it is
// sent.
void sweep(uid_t id);

} // namespace harness
