// How the harness contains a run: what it guarantees, and how each
// guarantee is made. Everything below is set up between fork and exec, in
// the run's first process, before the program under test gets control.
//
// Run as root, every run has
// - its own session (setsid): no controlling terminal of the caller's to
//   push input into with TIOCSTI, and no SIGCONT into the caller's session;
// - its own identity: uid and gid run_id_base plus the pid of its first
//   process. The harness reaps that process only after it has swept every
//   process of that uid (kill(-1) from a process of the same uid), so no
//   other process has the id while the run lasts: kill, ptrace,
//   /proc/<pid>/mem and RLIMIT_NPROC reach only the run itself;
// - its own mounts (a mount namespace): every mount of the system
//   read-only, and fresh tmpfs filesystems at /tmp, /var/tmp, /dev/shm and
//   its work folder, each bounded in bytes and files; the folders a test
//   names are bound back read-only at their paths. The tmpfs go with the
//   run's last process: removing them cannot fail or take time;
// - its own System V and POSIX IPC (an IPC namespace) with small limits,
//   gone with it too;
// - no network: an empty network namespace, its loopback down;
// - bounds: processes (RLIMIT_NPROC, which counts the run's own alone),
//   address space per process (RLIMIT_AS; not under AddressSanitizer,
//   whose shadow alone reserves terabytes), file size (RLIMIT_FSIZE), no
//   core;
// - no way out: only descriptors 0, 1 and 2 survive the exec
//   (close_range), and no_new_privs, so a setuid program does not raise it.
//
// Run as another user, the kernel allows less. Where it lets the user make
// a user namespace, the run gets one, and in it the same mounts, IPC and
// network namespaces, with the system's IPC limits, which only root sets;
// its processes are counted in it alone. Elsewhere it gets none of these,
// and no process bound but the refused fork's. Its session, address space,
// file size, descriptors and no_new_privs hold either way. But it keeps
// the user's own uid, so its signals and ptrace reach the user's other
// processes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace harness {

// Where a run's ids start; the pid is added. Far above the ids that
// distributions hand out and below 2^31, for tools that read ids as signed.
constexpr uid_t run_id_base = 0x7f000000;

// Bounds of every run.
constexpr rlim_t process_bound = 16;
constexpr rlim_t address_space_bound = rlim_t{ 256 } << 20;
// Each of its tmpfs: the work folder, /tmp, /var/tmp and /dev/shm.
constexpr std::size_t scratch_bytes = std::size_t{ 16 } << 20;
constexpr std::size_t scratch_files = 1024;

uid_t run_id(pid_t first);

// Everything the run's first process needs between fork and exec, made
// ready before fork: after it only async-signal-safe calls are made.
struct Start {
	const char *path;
	char *const *argv;
	char *const *envp;
	const char *work;
	// Host folders the run sees, read-only, where they are; and, in
	// order, the folders to make in the run's tmpfs to bind them there.
	const std::vector<std::string> *visible;
	const std::vector<std::string> *mount_points;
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
	// As a user where the system allows it, with maps of "id id 1\n".
	bool user_namespace;
	const char *user_map;
	const char *group_map;
};

// What a failed step tells the parent through Start::report.
struct Failure {
	const char *step; // a string literal, so valid in the parent too
	int error;
};

// The folders to make, in order, so that each of visible has a place in
// the run's fresh /tmp, /var/tmp and /dev/shm.
std::vector<std::string> mount_points_for(
    const std::vector<std::string> &visible);

[[noreturn]] void start_contained(const Start &s);

// Whether this user may make the namespaces of a run: the system may
// refuse unprivileged user namespaces, or the mounts within them.
bool user_namespaces_allowed();

// Run as root: SIGKILL to every process of the run's id, from a process
// of that id; none can fork past it. Returns once it is sent.
void sweep(uid_t id);

} // namespace harness
