#include "start.hpp"

#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "contain.hpp"
#include "namespaces.hpp"

namespace harness {
namespace {

// Tells the parent which step failed, and why, and ends the process: the
// exec is not reached.
void
attempt(const Start &s, bool ok, const char *step)
{
	if (ok)
		return;
	Failure failure = { step, errno };
	ssize_t told = write(s.report, &failure, sizeof failure);
	_exit(told == sizeof failure ? 127 : 126);
}

void
own_session(const Start &s)
{
	attempt(s, setsid() != -1, "setsid");
}

void
join_memory_group(const Start &s)
{
	attempt(s, s.memory == -1 || write(s.memory, "0", 1) == 1,
	    "joining the memory group");
}

void
own_namespaces(const Start &s)
{
	if (s.namespaces != Namespaces::none)
		attempt(s,
		    enter_namespaces(s.namespaces, s.own_id, s.user_map,
			s.group_map, s.network),
		    "entering the namespaces");
}

// Traced by its parent, which needs no capability for it, and followed
// from its exec, where the kernel stops it, on. A traced process stops at
// every signal, and its parent waits in vfork: the SIGCHLD of its helper,
// held by the mask it inherited, is dropped first (its handler is set in
// signals()).
void
traced_forks(const Start &s)
{
	attempt(s, signal(SIGCHLD, SIG_IGN) != SIG_ERR, "signal");
	attempt(s,
	    !s.traced || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0,
	    "being traced");
}

void
own_root(const Start &s, uid_t id)
{
	if (s.namespaces != Namespaces::none) {
		attempt(s, !s.ipc_limits || set_ipc_limits(),
		    "setting the IPC limits");
		for (const RootStep &step : *s.root_steps)
			attempt(s, make_step(step), "making the run's root");
		attempt(s, change_root(s.root), "changing the root");
	}
	attempt(s, !s.own_id || chown(s.work, id, id) == 0, "chown");
}

void
standard_descriptors(const Start &s)
{
	attempt(s, dup2(s.in, STDIN_FILENO) != -1, "dup2");
	if (s.out == -1)
		close(STDOUT_FILENO);
	else
		attempt(s, dup2(s.out, STDOUT_FILENO) != -1, "dup2");
	attempt(s, dup2(s.err, STDERR_FILENO) != -1, "dup2");
}

// As from a shell: nothing held back, and the dispositions the case asks.
void
signals(const Start &s)
{
	sigset_t none;
	sigemptyset(&none);
	attempt(
	    s, sigprocmask(SIG_SETMASK, &none, nullptr) == 0, "sigprocmask");
	attempt(s,
	    signal(SIGPIPE, s.sigpipe_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    "signal");
	attempt(s,
	    signal(SIGCHLD, s.sigchld_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    "signal");
	attempt(s, chdir(s.work) == 0, "chdir");
}

// Identity first: with the limit already set, the kernel marks the uid
// change as over the limit and refuses the exec. The calls themselves:
// the C library's would set every thread's ids, and this vfork child has
// none of its own.
void
own_id(const Start &s, uid_t id)
{
	if (!s.own_id)
		return;
	attempt(s, syscall(SYS_setgroups, 0, nullptr) == 0, "setgroups");
	attempt(s, syscall(SYS_setresgid, id, id, id) == 0, "setresgid");
	attempt(s, syscall(SYS_setresuid, id, id, id) == 0, "setresuid");
}

void
own_keyring(const Start &s)
{
	attempt(s, own_session_keyring(), "joining a session keyring");
}

void
limits(const Start &s)
{
	// Only the run's own id, or its own user namespace, counts just the
	// run's processes; a user's plain run is refused its fork alone.
	if (s.own_id || s.namespaces == Namespaces::through_user ||
	    s.processes == 1) {
		struct rlimit processes = { s.processes, s.processes };
		attempt(
		    s, setrlimit(RLIMIT_NPROC, &processes) == 0, "setrlimit");
	}
	struct rlimit address_space = { s.address_space, s.address_space };
	attempt(s, setrlimit(RLIMIT_AS, &address_space) == 0, "setrlimit");
	struct rlimit file_size = { s.file_size, s.file_size };
	attempt(s, setrlimit(RLIMIT_FSIZE, &file_size) == 0, "setrlimit");
	struct rlimit open_files = { open_files_bound, open_files_bound };
	attempt(s, setrlimit(RLIMIT_NOFILE, &open_files) == 0, "setrlimit");
	struct rlimit no_core = { 0, 0 };
	attempt(s, setrlimit(RLIMIT_CORE, &no_core) == 0, "setrlimit");
}

void
no_new_privileges(const Start &s)
{
	attempt(s, prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no_new_privs");
}

// The report pipe stays open up to the exec, to tell its failure.
void
no_other_descriptors(const Start &s)
{
	attempt(
	    s, close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0, "close_range");
}

void
system_call_filter(const Start &s)
{
	attempt(s, install(*s.filter), "installing the system call filter");
}

} // namespace

[[noreturn]] void
start_contained(const Start &s)
{
	const uid_t id = s.own_id ? run_id(getpid()) : getuid();
	own_session(s);
	join_memory_group(s);
	own_namespaces(s);
	traced_forks(s);
	own_root(s, id);
	standard_descriptors(s);
	signals(s);
	own_id(s, id);
	own_keyring(s);
	limits(s);
	no_new_privileges(s);
	no_other_descriptors(s);
	system_call_filter(s);
	execve(s.path, s.argv, s.envp);
	attempt(s, false, "execve");
	_exit(127);
}

} // namespace harness
