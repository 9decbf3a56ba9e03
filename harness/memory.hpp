// A bound on the memory of every kind that the runs of this process hold
// at once: anonymous, tmpfs, pipes and sockets, as the kernel's memory
// controller counts it. Where the system lets the caller make a memory
// cgroup (cgroup v2 with the memory controller, or v1's memory hierarchy),
// one is made below the caller's own by each runner (a grader's worker
// has its own), and removed when it ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

namespace harness {

constexpr std::size_t memory_bound = std::size_t{ 512 } << 20;

class MemoryGroup {
public:
	MemoryGroup();
	~MemoryGroup();
	MemoryGroup(const MemoryGroup &) = delete;
	MemoryGroup &operator=(const MemoryGroup &) = delete;

	// Where a run's first process writes "0" to join the group: its
	// cgroup.procs, open; -1 where no group can be had.
	int procs() const { return procs_; }
	// Its folder; empty where there is none.
	const std::string &path() const { return path_; }

private:
	pid_t owner_ = getpid();
	std::string path_;
	int procs_ = -1;
};

// Removes the groups beside this process's that processes killed before
// they could remove their own left, once their runs are over.
void remove_dead_memory_groups();

} // namespace harness
