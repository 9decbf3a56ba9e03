// How the harness contains a run: what it guarantees, where each holds,
// and how each is made. Everything is set up between fork and exec, in the
// run's first process, before the program under test gets control; what
// the place refuses is probed once (place.hpp) and left out step by step.
//
// In every place, a run has
// - its own session (setsid): no controlling terminal of the caller's to
//   push input into with TIOCSTI, and no SIGCONT into the caller's session;
// - bounds: processes (RLIMIT_NPROC, which counts the run's own alone where
//   it has its own uid or user namespace), address space per process
//   (RLIMIT_AS; not under AddressSanitizer, whose shadow alone reserves
//   terabytes), file size (RLIMIT_FSIZE), open files (RLIMIT_NOFILE), no
//   core;
// - no way out: only descriptors 0, 1 and 2 survive the exec
//   (close_range), and no_new_privs, so a setuid program does not raise it;
// - a session keyring of its own, and a system call filter that allows
//   what the builds and their tools call and refuses every other call
//   (filter.hpp): new namespaces, keys, io_uring, bpf, perf events,
//   userfaultfd, memfd, other socket families, calls it does not know;
// - a bound on its memory of every kind, with the other runs of the test
//   process, where the system lets the caller make a memory cgroup
//   (memory.hpp); elsewhere what can be bounded without one is: address
//   space, files, open files, its tmpfs, and no memfd;
// - an end that it cannot delay: its first process is observed with
//   waitid(WNOWAIT) and reaped last, after every other process of the run.
//
// Run as root (with CAP_SETUID), in any namespace:
// - its own identity: uid and gid run_id_base plus the pid of its first
//   process, and no supplementary groups. No other process has the id
//   while the run lasts: kill, ptrace, /proc/<pid>/mem and RLIMIT_NPROC
//   reach only the run itself. Its processes are ended by a sweeper whose
//   real and saved ids are another fresh id, so the run cannot signal it.
//   Where it had no namespaces, what its id made in /tmp, /var/tmp,
//   /dev/shm and the system's IPC is removed after it (remains.hpp).
//
// With mount, IPC and network namespaces (root with CAP_SYS_ADMIN; a user
// or a chroot's root where user namespaces are allowed):
// - a root of its own (pivot_root; in a chroot, first a private copy of
//   the chroot's tree), made of a small tmpfs, read-only but for /tmp,
//   /var/tmp and /dev/shm, holding the system's /usr, /etc and the
//   loader's folders bound read-only, a /dev of null, zero, full, random,
//   urandom, tty and terminals of its own (devpts), a /proc, and a tmpfs
//   of its own for its work folder; the program's copy and the folders a
//   test names bound read-only, submounts and all, at their paths. No
//   /run, /srv, /home, build tree or other build (an installed fork_wait
//   or fork_pids is covered); nothing it writes outlives it;
// - its own /proc, showing its own processes alone (hidepid), where it is
//   root's own mount namespace; elsewhere the system's, read-only;
// - its own System V and POSIX IPC, bounded where root sets the limits;
// - no network: an empty network namespace, its loopback down; as root,
//   one made once and shared by the runs of the test process, each of
//   which is ended whole before it is reported, since a new one costs more
//   than the rest of the namespaces together.
//
// Its forks are traced to its end (forks.hpp), wherever a process may
// trace its own children, so that the case knows each child it made.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "filter.hpp"
#include "place.hpp"

namespace harness {

// Where a run's ids start; the pid is added. Far above the ids that
// distributions hand out and below 2^31, for tools that read ids as signed.
constexpr uid_t run_id_base = 0x7f000000;

// Bounds of every run.
constexpr rlim_t process_bound = 16;
constexpr rlim_t address_space_bound = rlim_t{ 256 } << 20;
constexpr rlim_t open_files_bound = 64;
// Its work folder's tmpfs; its root's, which holds /tmp, /var/tmp and
// /dev/shm, has as many bytes and a few more files for its own folders.
constexpr std::size_t scratch_bytes = std::size_t{ 16 } << 20;
constexpr std::size_t scratch_files = 1024;

uid_t run_id(pid_t first);

// One step in making the run's root, with every path made before fork.
struct Mount {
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
		sealed
	} kind;
	std::string target;
	std::string source{}; // what is bound or linked; tmpfs options
	dev_t device = 0;
};

// The steps that make a run's root in the empty folder root: its copy of
// the program in top, its work folder, and the folders it sees; its own
// /proc, and its devices made rather than bound, where the place allows.
std::vector<Mount> root_for(const std::string &root, const std::string &top,
    const std::string &work, const std::vector<std::string> &visible,
    bool own_proc, bool own_nodes);

// Everything the run's first process needs between vfork and exec, made
// ready before: after it only async-signal-safe calls are made, and none
// that writes what the parent holds.
struct Start {
	const char *path;
	char *const *argv;
	char *const *envp;
	const char *work;
	const char *root; // the folder where its root is made
	const std::vector<Mount> *mounts;
	bool traced; // by its parent, from its exec on
	int in;
	int out; // -1 to leave descriptor 1 closed
	int err;
	int report; // where a failed step is told, before _exit(127)
	rlim_t processes;
	rlim_t address_space;
	rlim_t file_size;
	bool sigpipe_ignored;
	bool sigchld_ignored;
	bool own_id; // as root
	Spaces spaces;
	bool ipc_limits;
	const char *user_map; // "inside outside count\n"
	const char *group_map;
	const Filter *filter;
	int network; // a network namespace to enter; -1 for a new one
	int memory;  // the memory group's cgroup.procs; -1 for none
};

// What a failed step tells the parent through Start::report.
struct Failure {
	const char *step; // a string literal, so valid in the parent too
	int error;
};

[[noreturn]] void start_contained(const Start &s);

// The id maps of a run's user namespace: root maps every id as it is, so
// that each run keeps its own; a user maps their own alone.
std::string user_map();
std::string group_map();

// What entering the namespaces the way how says gives here, probed in a
// child: whether it worked, and then whether the IPC limits and a /proc of
// its own can be had.
struct Probe {
	bool entered = false;
	bool ipc_limits = false;
	bool own_proc = false;
};
Probe probe(Spaces how);

// An empty network namespace, made once, that root's runs in this process
// enter: a new one for each run would cost a third of a millisecond, most
// of a run's namespaces. -1 where none can be made.
int empty_network();

// Run as root: SIGKILL to every process of the run's id, from a process
// that the run cannot signal; none can fork past it. Returns once it is
// sent.
void sweep(uid_t id);

} // namespace harness
