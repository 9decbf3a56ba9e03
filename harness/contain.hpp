// How the harness contains a run: what it guarantees, where each holds,
// and the step that makes each, [in brackets]. Everything is set up
// between fork and exec, in the run's first process, before the program
// under test gets control, one named step of start.cpp after another;
// what the place refuses is probed once (place.hpp) and left out step by
// step.
//
// In every place, a run has
// - its own session: no controlling terminal of the caller's to push
//   input into with TIOCSTI, and no SIGCONT into the caller's session
//   [start.cpp: own_session];
// - bounds: processes (RLIMIT_NPROC, which counts the run's own alone where
//   it has its own uid or user namespace), address space per process
//   (RLIMIT_AS; not under AddressSanitizer, whose shadow alone reserves
//   terabytes), file size (RLIMIT_FSIZE), open files (RLIMIT_NOFILE), no
//   core [start.cpp: limits];
// - no way out: only descriptors 0, 1 and 2 survive the exec
//   [start.cpp: standard_descriptors, no_other_descriptors], and
//   no_new_privs, so a setuid program does not raise it
//   [start.cpp: no_new_privileges];
// - a session keyring of its own [start.cpp: own_keyring], and a system
//   call filter that allows what the builds and their tools call and
//   refuses every other call (filter.hpp): new namespaces, keys, io_uring,
//   bpf, perf events, userfaultfd, memfd, other socket families, calls it
//   does not know [start.cpp: system_call_filter];
// - a bound on its memory of every kind, with the other runs of the test
//   process, where the system lets the caller make a memory cgroup
//   (memory.hpp) [start.cpp: join_memory_group]; elsewhere what can be
//   bounded without one is: address space, files, open files, its tmpfs,
//   and no memfd;
// - an end that it cannot delay: its first process is observed with
//   waitid(WNOWAIT) and reaped last, after every other process of the run
//   [end.cpp: end_run, end_left_behind];
// - no life past its maker's: killed in any way, the process that made
//   the run leaves it to a keeper of its own, which ends every process of
//   the run (its uid, its memory group, its process group), its first
//   process through a pidfd, never by a pid gone to another process, and
//   removes its folder; a run folder that no keeper removed goes with the
//   next runner [keeper.hpp]. The program is never pid 1 of a namespace: no
//   pid namespace is made, and the pids it prints are the system's.
//
// Run as root (with CAP_SETUID), in any namespace:
// - its own identity: uid and gid run_id_base plus the pid of its first
//   process, and no supplementary groups [start.cpp: own_id]; its copy of
//   the program in a folder that its group alone may enter, no other
//   user's nor other run's [start.cpp: own_root]. No other
//   process has the id while the run lasts: kill, ptrace, /proc/<pid>/mem
//   and RLIMIT_NPROC reach only the run itself. Its processes are ended by
//   a sweeper whose real and saved ids are another fresh id, so the run
//   cannot signal it [end.cpp: sweep]. Where it had no namespaces, what
//   its id made in /tmp, /var/tmp, /dev/shm and the system's IPC is
//   removed after it (remains.hpp).
//
// With mount, IPC and network namespaces (root with CAP_SYS_ADMIN; a user
// or a chroot's root where user namespaces are allowed)
// [start.cpp: own_namespaces; namespaces.hpp]:
// - a root of its own, made of a small tmpfs, read-only but for /tmp,
//   /var/tmp and /dev/shm, holding the system's /usr, /etc and the
//   loader's folders bound read-only, a /dev of null, zero, full, random,
//   urandom, tty and terminals of its own (devpts), a /proc, and a tmpfs
//   of its own for its work folder; the program's copy and the folders a
//   test names bound read-only, submounts and all, at their paths. No
//   /run, /srv, /home, build tree or other build (an installed fork_wait
//   or fork_pids is covered); nothing it writes outlives it
//   [start.cpp: own_root; root.hpp]. Its mount namespace is held from
//   its exec, so that its exit does not wait for the kernel to take it
//   down, and closed by the keeper once its first process has ended
//   [keeper.hpp: drop]: its tmpfs lasts that moment more, out of every
//   process's reach. As root, where the namespace's root
//   is its own, the read-only part is made once for the runs of the test
//   process, in a mount namespace that each run copies and that has no
//   path to the system's tree (namespaces.hpp: make_shared_root); a run
//   adds its terminals, its program's folder and its work folder, and
//   its /tmp, /var/tmp and /dev/shm, folders of one tmpfs of its own.
//   Nothing of the shared part is writable, so no run reaches another
//   through it. Elsewhere, in a chroot, or where a test names folders,
//   each run makes its whole root and enters it with pivot_root (in a
//   chroot, first a private copy of the chroot's tree);
// - its own /proc, showing its own processes alone (hidepid), where it is
//   root's own mount namespace; elsewhere the system's, read-only
//   [root.cpp: plan_root];
// - its own System V and POSIX IPC, bounded where root sets the limits
//   [start.cpp: own_root, set_ipc_limits]; with the shared root, one
//   namespace of the test process's, its limits set once, that one run
//   at a time enters: a run beside another, or of a worker forked from
//   the test process, has a new one. What a run made there is removed
//   after it, before its report (namespaces.hpp: empty_ipc); the ids a
//   run gets are then not those of a fresh namespace;
// - no network: an empty network namespace, its loopback down; as root,
//   one made once and shared by the runs of the test process, each of
//   which is ended whole before it is reported, since a new one costs more
//   than the rest of the namespaces together [namespaces.hpp].
//
// Its forks are traced to its end (forks.hpp), wherever a process may
// trace its own children, so that the case knows each child it made
// [start.cpp: traced_forks].
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>

namespace harness {

// Where a run's ids start; the pid is added. Far above the ids that
// distributions hand out and below 2^31, for tools that read ids as signed.
constexpr uid_t run_id_base = 0x7f000000;

constexpr uid_t
run_id(pid_t first)
{
	return run_id_base + static_cast<uid_t>(first);
}

// Bounds of every run.
constexpr rlim_t process_bound = 16;
constexpr rlim_t address_space_bound = rlim_t{ 256 } << 20;
constexpr rlim_t open_files_bound = 64;
// Its work folder's tmpfs; its root's, which holds /tmp, /var/tmp and
// /dev/shm, has as many bytes and a few more files for its own folders.
constexpr std::size_t scratch_bytes = std::size_t{ 16 } << 20;
constexpr std::size_t scratch_files = 1024;

} // namespace harness
