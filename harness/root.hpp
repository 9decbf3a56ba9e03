// The run's root: planned in the caller, before fork, as a list of steps
// with every path made; then made, step by step, by the run's first
// process in its own mount namespace, and entered.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// One step in making the run's root.
struct RootStep {
	enum Kind {
		tmpfs,
		folder,
		link,
		file,
		bind,
		tree,
		proc,
		terminals,
		root,    // the tmpfs of the root, where devices may be made
		scratch, // a writable folder of the root's, bound onto itself
		node,    // a device, made
		queues,  // the POSIX message queues of its IPC namespace
		sealed
	} kind;
	std::string target;
	std::string source{}; // what is bound or linked; tmpfs options
	dev_t device = 0;
};

// The options of the root's tmpfs.
extern const char root_options[];

// The steps that make a run's root in the empty folder root: its copy of
// the program in top, its work folder, and the folders it sees; its own
// /proc, and its devices made rather than bound, where the place allows.
std::vector<RootStep> plan_root(const std::string &root, const std::string &top,
    const std::string &work, const std::vector<std::string> &visible,
    bool own_proc, bool own_nodes);

// The part of every run's root that is alike, made once (in its folder
// root) and shared: its scratch folders, terminals, the program's copy and
// work folder are each run's own (enter_shared_root). The message queues
// of the shared IPC namespace are at /dev/mqueue, where the harness
// removes what each run left.
std::vector<RootStep> plan_shared_root(
    const std::string &root, bool own_proc, bool own_nodes);

// Async-signal-safe, for the run's first process.
bool make_step(const RootStep &step);
bool mount_proc(const char *target);
// The root made, the system's tree goes out of the run's reach. Returns
// the call that failed, a string literal, or nullptr. chroot_allowed
// false: the root must become the mount namespace's own, as a shared root
// must, which is the root of each process that enters it.
const char *change_root(const char *root, bool chroot_allowed = true);
// A run's folder, where its program's copy is, and its work folder.
struct RunFolders {
	const char *top;
	const char *work;
};
// Into a copy of the shared root's mount namespace, open at shared, with
// the run's own scratch folders, terminals, its folder top, read-only, and
// its work folder (both paths the same inside); the system's tree is out of
// reach from the start. Returns the call that failed, a string literal, or
// nullptr.
const char *enter_shared_root(int shared, const RunFolders &run);

// The step in words, with its paths: "mount proc on /dev/shm/.../proc".
std::string describe(const RootStep &step);

} // namespace harness
