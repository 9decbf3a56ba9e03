// Entering a run's namespaces (contain.hpp): a user namespace of its own
// and its id maps where the place needs one, then the mount, IPC and
// network namespaces, the IPC limits, and the one empty network namespace
// that root's runs share. Each call is async-signal-safe but user_map,
// group_map and the making of the shared network namespace, which are
// made before fork.
#pragma once

#include <sys/types.h>

#include <fcntl.h>

#include <string>

#include "descriptor.hpp"
#include "place.hpp"

namespace harness {

// A file of /proc to write, and what; a relative path is under folder.
struct Setting {
	const char *path;
	const char *value;
};

bool write_setting(const Setting &setting, int folder = AT_FDCWD);

// A proc instance of this process's own, detached, open; the system's
// /proc where it may not make one (only root may). A lookup in /proc/sys
// is compared with the entry of that name of every IPC namespace that
// looked it up in the same instance, each under one lock of the kernel's:
// through the system's, beside other suites' namespaces, a run's six IPC
// limits took milliseconds at a load of 150, and once 25.
Descriptor open_own_proc();

// Into new namespaces, the way how says; each mount of the system then
// reaches the run but none of the run's reaches the system. network and
// ipc are namespaces to enter, -1 for new ones; own_mounts false leaves
// the mount namespace to enter_shared_root (root.hpp). Returns the call that
// failed, a string literal, or nullptr.
const char *enter_namespaces(Namespaces how, bool own_id, const char *users,
    const char *groups, int network, bool own_mounts = true, int ipc = -1);

// The IPC namespace's limits, which start at the system's defaults,
// written through proc (open_own_proc). Returns the file it could not
// write, or nullptr.
const char *set_ipc_limits(int proc);

// The id maps of a run's user namespace: root maps every id as it is, so
// that each run keeps its own; a user maps their own alone.
std::string user_map();
std::string group_map();

// An empty network namespace, open, that root's runs enter: a new one for
// each run would cost a third of a millisecond, most of a run's
// namespaces. -1 where none can be made.
int make_empty_network();

// The part of every run's root that is alike (root.hpp: plan_shared_root),
// made once in a mount namespace of its own, open, for root's runs to
// copy: making it for each run, and leaving the system's tree with
// pivot_root and a detaching unmount, which waits for the kernel's RCU
// grace period, cost more than the rest of a run's start. With it an IPC
// namespace, its limits set: each new one's limits, written through
// /proc/sys, cost as much again, the more so as the kernel keeps a
// dentry of each namespace's settings after it. Neither is open where
// they cannot be made; the IPC namespace is its maker's alone.
struct SharedRoot {
	Descriptor mounts;
	Descriptor ipc;
	Descriptor queues;  // its message queues' folder
	Descriptor own_ipc; // the maker's own
	pid_t maker = -1;
};
SharedRoot make_shared_root(
    int network, bool own_proc, bool own_nodes, bool ipc_limits, int proc);

// Removes what a run left in the shared IPC namespace: its System V
// objects and its message queues. throws std::system_error
void empty_ipc(const SharedRoot &shared);

} // namespace harness
