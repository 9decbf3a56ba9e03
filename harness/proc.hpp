// What /proc tells of processes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace harness {

// A process as /proc tells it.
struct Status {
	std::string name;
	char state = 0;
	pid_t group = 0; // the thread group: the process a thread is of
	pid_t parent = 0;
	uid_t user = 0; // the real uid
	int threads = 0;
};

// Nothing once it is gone.
std::optional<Status> status_of(pid_t pid);

// Every child of pid, ended or not.
std::vector<pid_t> all_children_of(pid_t pid);

// Live processes whose parent is ppid.
std::vector<pid_t> children_of(pid_t ppid);

// Whether every thread of pid is in its exit (PF_EXITING): it runs no more
// of its own code, and its status is set, though the kernel may still be
// taking down what it held.
bool exiting(pid_t pid);

} // namespace harness
