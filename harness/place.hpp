// What the place the suite runs in lets the harness give a run: probed
// once per process, each step on its own, so that a run gets all that the
// place allows and a step refused takes nothing else with it.
#pragma once

#include <string>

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
};

const Place &place();

// "containment: " and what a run lacks here, and why; empty where it lacks
// nothing.
std::string containment_line();

// Makes what the runs of this process share, for a process that forks
// processes of its own to run them: the probe of the place, the memory
// group and, as root, the empty network namespace. Made in each of them
// instead, they would be made once a run, and a group made in a process
// that ends with _exit would outlive it.
void prepare();

} // namespace harness
