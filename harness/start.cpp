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
#include <string>

#include "contain.hpp"
#include "namespaces.hpp"

namespace harness {
namespace {

// Tells the parent which step failed, where and why, and ends the
// process: the exec is not reached.
[[noreturn]] void
refuse(const Start &s, Failure failure)
{
	failure.error = errno;
	ssize_t told = write(s.report, &failure, sizeof failure);
	_exit(told == sizeof failure ? 127 : 126);
}

void
attempt(const Start &s, bool ok, const Failure &failure)
{
	if (!ok)
		refuse(s, failure);
}

// No controlling terminal of the caller's to push input into with
// TIOCSTI, and no SIGCONT into the caller's session.
void
own_session(const Start &s)
{
	attempt(s, setsid() != -1, { .step = "own_session", .call = "setsid" });
}

// Its memory of every kind bounded with the other runs of the process.
void
join_memory_group(const Start &s)
{
	attempt(s, s.memory == -1 || write(s.memory, "0", 1) == 1,
	    { .step = "join_memory_group",
		.call = "write 0 to",
		.object = s.memory_path });
}

// Mount, IPC and network namespaces of its own, through a user namespace
// where the place needs one.
void
own_namespaces(const Start &s)
{
	if (s.namespaces == Namespaces::none)
		return;
	if (const char *failed = enter_namespaces(s.namespaces, s.own_id,
		s.user_map, s.group_map, s.network, s.shared_root == -1, s.ipc))
		refuse(s, { .step = "own_namespaces", .call = failed });
}

// Traced by its parent, which needs no capability for it, and followed
// from its exec, where the kernel stops it, on. A traced process stops at
// every signal, and its parent waits in vfork: the SIGCHLD of its helper,
// held by the mask it inherited, is dropped first (its handler is set in
// signals()).
void
traced_forks(const Start &s)
{
	attempt(s, signal(SIGCHLD, SIG_IGN) != SIG_ERR,
	    { .step = "traced_forks", .call = "signal(SIGCHLD, SIG_IGN)" });
	attempt(s,
	    !s.traced || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0,
	    { .step = "traced_forks", .call = "ptrace(PTRACE_TRACEME)" });
}

// Its own root, read-only but for its scratch folders, its IPC bounded,
// and its work folder its own.
void
own_root(const Start &s, uid_t id)
{
	// The program's copy reached by its run alone, through the group
	// of its id: not by another user, nor by another run.
	attempt(s,
	    !s.own_id || (chown(s.top, -1, id) == 0 && chmod(s.top, 0750) == 0),
	    { .step = "own_root", .call = "chown", .object = s.top });
	if (s.namespaces != Namespaces::none) {
		if (s.ipc_limits && s.ipc == -1)
			if (const char *file = set_ipc_limits(s.proc))
				refuse(s,
				    { .step = "own_root",
					.call = "write",
					.object = file });
		if (s.shared_root != -1) {
			if (const char *failed =
				enter_shared_root(s.shared_root,
				    { .top = s.top, .work = s.work }))
				refuse(s,
				    { .step = "own_root",
					.call = failed,
					.object = s.top });
		} else {
			for (const RootStep &step : *s.root_steps)
				attempt(s, make_step(step),
				    { .step = "own_root", .root_step = &step });
			if (const char *failed = change_root(s.root))
				refuse(s,
				    { .step = "own_root",
					.call = failed,
					.object = s.root });
		}
	}
	attempt(s, !s.own_id || chown(s.work, id, id) == 0,
	    { .step = "own_root", .call = "chown", .object = s.work });
}

void
standard_descriptors(const Start &s)
{
	attempt(s, dup2(s.in, STDIN_FILENO) != -1,
	    { .step = "standard_descriptors", .call = "dup2 onto 0" });
	if (s.out == -1)
		close(STDOUT_FILENO);
	else
		attempt(s, dup2(s.out, STDOUT_FILENO) != -1,
		    { .step = "standard_descriptors", .call = "dup2 onto 1" });
	attempt(s, dup2(s.err, STDERR_FILENO) != -1,
	    { .step = "standard_descriptors", .call = "dup2 onto 2" });
}

// As from a shell: nothing held back, and the dispositions the case asks.
void
signals(const Start &s)
{
	sigset_t none;
	sigemptyset(&none);
	attempt(s, sigprocmask(SIG_SETMASK, &none, nullptr) == 0,
	    { .step = "signals", .call = "sigprocmask(SIG_SETMASK, none)" });
	attempt(s,
	    signal(SIGPIPE, s.sigpipe_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    { .step = "signals", .call = "signal(SIGPIPE)" });
	attempt(s,
	    signal(SIGCHLD, s.sigchld_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    { .step = "signals", .call = "signal(SIGCHLD)" });
}

void
work_folder(const Start &s)
{
	attempt(s, chdir(s.work) == 0,
	    { .step = "work_folder", .call = "chdir", .object = s.work });
}

// Its own uid and gid as root, and no supplementary groups. Identity
// first: with the limit already set, the kernel marks the uid change as
// over the limit and refuses the exec. The calls themselves: the C
// library's would set every thread's ids, and this vfork child has none
// of its own.
void
own_id(const Start &s, uid_t id)
{
	if (!s.own_id)
		return;
	attempt(s, syscall(SYS_setgroups, 0, nullptr) == 0,
	    { .step = "own_id", .call = "setgroups", .value = 0 });
	attempt(s, syscall(SYS_setresgid, id, id, id) == 0,
	    { .step = "own_id", .call = "setresgid", .value = id });
	attempt(s, syscall(SYS_setresuid, id, id, id) == 0,
	    { .step = "own_id", .call = "setresuid", .value = id });
}

// After the change of uid, so that the keyring is the run's.
void
own_keyring(const Start &s)
{
	attempt(s, own_session_keyring(),
	    { .step = "own_keyring",
		.call = "keyctl(KEYCTL_JOIN_SESSION_KEYRING)" });
}

void
limit(const Start &s, int resource, const char *name, rlim_t value)
{
	struct rlimit bound = { value, value };
	attempt(s, setrlimit(resource, &bound) == 0,
	    { .step = "limits",
		.call = "setrlimit",
		.object = name,
		.value = static_cast<long long>(value) });
}

void
limits(const Start &s)
{
	// Only the run's own id, or its own user namespace, counts just the
	// run's processes; a user's plain run is refused its fork alone.
	if (s.own_id || s.namespaces == Namespaces::through_user ||
	    s.processes == 1)
		limit(s, RLIMIT_NPROC, "RLIMIT_NPROC", s.processes);
	limit(s, RLIMIT_AS, "RLIMIT_AS", s.address_space);
	limit(s, RLIMIT_FSIZE, "RLIMIT_FSIZE", s.file_size);
	limit(s, RLIMIT_NOFILE, "RLIMIT_NOFILE", open_files_bound);
	limit(s, RLIMIT_CORE, "RLIMIT_CORE", 0);
}

// A setuid program does not raise it.
void
no_new_privileges(const Start &s)
{
	attempt(s, prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0,
	    { .step = "no_new_privileges",
		.call = "prctl(PR_SET_NO_NEW_PRIVS)" });
}

// Only 0, 1 and 2 survive the exec. The report pipe stays open up to the
// exec, to tell its failure.
void
no_other_descriptors(const Start &s)
{
	attempt(s, close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0,
	    { .step = "no_other_descriptors",
		.call = "close_range(3, ~0, CLOSE_RANGE_CLOEXEC)" });
}

void
system_call_filter(const Start &s)
{
	attempt(s, install(*s.filter),
	    { .step = "system_call_filter", .call = "prctl(PR_SET_SECCOMP)" });
}

} // namespace

std::string
describe(const Failure &f)
{
	std::string words = std::string(f.step) + ": ";
	if (f.root_step != nullptr)
		return words + describe(*f.root_step);
	words += f.call == nullptr ? "?" : f.call;
	if (f.object != nullptr && f.value != -1)
		return words + "(" + f.object + ", " + std::to_string(f.value) +
		    ")";
	if (f.value != -1)
		return words + "(" + std::to_string(f.value) + ")";
	if (f.object != nullptr)
		return words + " " + f.object;
	return words;
}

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
	work_folder(s);
	own_id(s, id);
	own_keyring(s);
	limits(s);
	no_new_privileges(s);
	no_other_descriptors(s);
	system_call_filter(s);
	execve(s.path, s.argv, s.envp);
	refuse(s, { .step = "exec", .call = "execve", .object = s.path });
}

} // namespace harness
