// What the place the suite runs in lets the harness give a run: probed
// once per process, each step on its own, so that a run gets all that the
// place allows and a step refused takes nothing else with it.
#pragma once

#include <string>

#include "terminal.hpp"

namespace harness {

// How a run gets its mount, IPC and network namespaces.
enum class Namespaces {
	none,   // refused: CAP_SYS_ADMIN missing, user namespaces refused
	direct, // root in the system's user namespace, / a mount point
	// Within a user namespace of its own first: a user, or root where /
	// is not a mount point (a chroot), whose mounts would otherwise
	// reach the system's through their propagation.
	through_user,
};

struct Place {
	bool own_ids = false; // root with CAP_SETUID: a uid per run
	Namespaces namespaces = Namespaces::none;
	bool ipc_limits = false; // the run's IPC namespace bounded
	bool own_proc = false;   // a /proc showing the run's processes alone
	bool own_nodes = false;  // its devices made, not bound: CAP_MKNOD
	bool forks_traced = false;
	// Why a run gets no terminal here, as terminals told; empty where
	// it gets one.
	std::string terminals_missing;
};

// Probed in children of the caller, as it is now; the IPC limits are
// written through proc (namespaces.hpp: open_own_proc).
Place probe_place(const Terminals &terminals, int proc);

// "containment: " and what a run lacks in place, and why; empty where it
// lacks nothing.
std::string containment_line(const Place &place, bool memory_bounded);

} // namespace harness
