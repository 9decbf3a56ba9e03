// A bound on the memory of every kind that the runs of this process hold
// at once: anonymous, tmpfs, pipes and sockets, as the kernel's memory
// controller counts it. Where the system lets the caller make a memory
// cgroup (cgroup v2 with the memory controller, or v1's memory hierarchy),
// one is made below the caller's own, once per process (a forked child
// makes its own), and removed at exit.
#pragma once

#include <cstddef>

namespace harness {

constexpr std::size_t memory_bound = std::size_t{ 512 } << 20;

// Where a run's first process writes "0" to join the group: its
// cgroup.procs, open; -1 where no group can be had.
int memory_group();

// Removes the groups beside this process's that processes killed before
// they could remove their own left, once their runs are over.
void remove_dead_memory_groups();

} // namespace harness
