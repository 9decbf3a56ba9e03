#include "filter.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <system_error>

#include "check.hpp"
#include "descriptor.hpp"

namespace harness {
namespace {

struct Release {
	void operator()(scmp_filter_ctx context) const
	{
		seccomp_release(context);
	}
};
using Context = std::unique_ptr<void, Release>;

void
check_libseccomp(int result, const char *what)
{
	// libseccomp returns a negated errno.
	if (result < 0)
		throw std::system_error(-result, std::generic_category(), what);
}

// The calls a run may make, each group with its reason: what the builds
// of the programs (glibc and musl, sanitized or not), the compilers, make
// and cmake, the shell and tools of the demo and the suite's own rows were
// seen to call under the filter (strace -f of the suite, with every run's
// calls from its filter on), and a few that a known path of theirs needs.
// Any other call fails with EPERM: the allow list, not a list of refusals,
// is what a newer kernel's call meets.
struct Allowed {
	const char *why; // cppcheck-suppress unusedStructMember
	std::initializer_list<int> calls;
};

const Allowed allowed[] = {
	{ .why = "start-up: the loader maps the program and its libraries, "
		 "the C library sets up its thread, its stack guard and "
		 "its heap (the sanitizers' shadow with madvise), reads its "
		 "limits; a process ends, and a thread (exit)",
	    .calls = { SCMP_SYS(execve), SCMP_SYS(brk), SCMP_SYS(mmap),
		SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
		SCMP_SYS(arch_prctl), SCMP_SYS(set_tid_address),
		SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(getrandom),
		SCMP_SYS(prlimit64), SCMP_SYS(futex), SCMP_SYS(uname),
		SCMP_SYS(exit), SCMP_SYS(exit_group) } },
	{ .why = "files: the loader's and the compilers' lookups (the "
		 "sanitized builds' open, make's stat, musl's fstat), what "
		 "make, cmake, cp, rm -r (unlinkat, fstatfs), find (fchdir), "
		 "chmod, touch and tar (utimensat) and the shell read, write "
		 "and remove in the grader's and the run's own folders; the "
		 "sanitizers' list of threads (getdents)",
	    .calls = { SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(close),
		SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(lseek),
		SCMP_SYS(stat), SCMP_SYS(fstat), SCMP_SYS(newfstatat),
		SCMP_SYS(statfs), SCMP_SYS(access), SCMP_SYS(faccessat2),
		SCMP_SYS(readlink), SCMP_SYS(getdents), SCMP_SYS(getdents64),
		SCMP_SYS(getcwd), SCMP_SYS(chdir), SCMP_SYS(fchdir),
		SCMP_SYS(mkdir), SCMP_SYS(rmdir), SCMP_SYS(unlink),
		SCMP_SYS(unlinkat), SCMP_SYS(fstatfs), SCMP_SYS(rename),
		SCMP_SYS(chmod), SCMP_SYS(fchmodat), SCMP_SYS(utimensat),
		SCMP_SYS(umask), SCMP_SYS(fadvise64),
		SCMP_SYS(copy_file_range) } },
	{ .why = "standard output and input, what the programs are about: "
		 "stdio's writes (musl's with writev), the terminal's checks "
		 "(TCGETS, TIOCGWINSZ), the shell's redirections and pipes "
		 "(musl's pipe), "
		 "the demo's helpers' and cmake's waits on them",
	    .calls = { SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(ioctl),
		SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(pipe),
		SCMP_SYS(pipe2), SCMP_SYS(poll), SCMP_SYS(pselect6) } },
	{ .why = "processes: fork and wait, what the exercise is about (musl "
		 "forks with fork, glibc with clone, the shell and the "
		 "compilers' drivers with vfork), their ids (strace, make and "
		 "cmake set their own, as they are); a signal, and abort's, "
		 "reaches the run's own processes alone where it has its own "
		 "id; a run's own session (the rows that leave one)",
	    .calls = { SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(wait4),
		SCMP_SYS(getpid), SCMP_SYS(getppid), SCMP_SYS(gettid),
		SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
		SCMP_SYS(getegid), SCMP_SYS(getgroups), SCMP_SYS(setresuid),
		SCMP_SYS(setresgid), SCMP_SYS(setreuid), SCMP_SYS(setsid),
		SCMP_SYS(kill), SCMP_SYS(tgkill) } },
	{ .why = "signals and time: the shell's traps and waits, sleep, the "
		 "compilers' alternate stack and clocks, their heap's sizing "
		 "(sysinfo); a sleep resumed after a stop (restart_syscall); "
		 "the sanitizers' clock, which is no vDSO's, and "
		 "their wait for their tracer (sched_yield)",
	    .calls = { SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
		SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigsuspend),
		SCMP_SYS(sigaltstack), SCMP_SYS(pause),
		SCMP_SYS(restart_syscall), SCMP_SYS(clock_nanosleep),
		SCMP_SYS(clock_gettime), SCMP_SYS(getrusage), SCMP_SYS(sysinfo),
		SCMP_SYS(sched_yield) } },
	{ .why = "cmake's event loop (libuv) at its start",
	    .calls = { SCMP_SYS(epoll_create1), SCMP_SYS(eventfd2) } },
	{ .why = "a connection, on a socket of the families allowed below: "
		 "the C library's lookups through nscd, and the rows that "
		 "show a run has no network; its network namespace is empty",
	    .calls = { SCMP_SYS(connect) } },
	{ .why = "tracing: strace, which the demo runs, reading its "
		 "tracee's memory, and the sanitizers' leak check at exit "
		 "(PR_SET_PTRACER); as any process, a run traces only what "
		 "it may signal",
	    .calls = { SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
		SCMP_SYS(prctl) } },
	{ .why = "System V IPC: the run's own namespace, bounded, or removed "
		 "after it (remains.hpp); the rows that show so make them, "
		 "and give them to another uid (IPC_SET)",
	    .calls = { SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl),
		SCMP_SYS(semget), SCMP_SYS(semctl), SCMP_SYS(msgget),
		SCMP_SYS(msgsnd), SCMP_SYS(msgctl) } },
};

// POSIX message queues, where the run has an IPC namespace of its own:
// nothing but their names would let the harness remove them after it.
const int message_queues[] = { SCMP_SYS(mq_open), SCMP_SYS(mq_unlink),
	SCMP_SYS(mq_timedsend), SCMP_SYS(mq_timedreceive), SCMP_SYS(mq_notify),
	SCMP_SYS(mq_getsetattr) };

// A new namespace would give the run the capabilities to mount and more.
// CLONE_NEWTIME shares its bit with clone's exit signal, and is made with
// unshare or clone3 alone, neither of which a run may call.
constexpr scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP |
    CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// What SCMP_A0 makes, without the compound literal that C++ lacks: the
// first argument equal to value, or with none of the bits of mask.
scmp_arg_cmp
first_is(scmp_datum_t value)
{
	scmp_arg_cmp compare{};
	compare.op = SCMP_CMP_EQ;
	compare.datum_a = value;
	return compare;
}

scmp_arg_cmp
first_lacks(scmp_datum_t mask)
{
	scmp_arg_cmp compare{};
	compare.op = SCMP_CMP_MASKED_EQ;
	compare.datum_a = mask;
	compare.datum_b = 0;
	return compare;
}

void
add(scmp_filter_ctx context, std::uint32_t action, int call,
    unsigned int count = 0, scmp_arg_cmp on = {})
{
	check_libseccomp(
	    seccomp_rule_add_array(context, action, call, count, &on),
	    "seccomp_rule_add");
}

} // namespace

Filter::Filter(bool shared_ipc, bool traced)
{
	Context context(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
	if (!context)
		throw std::system_error(
		    ENOMEM, std::generic_category(), "seccomp_init");
	scmp_filter_ctx c = context.get();
	// A 32-bit or x32 call has numbers that the rules, made for the
	// native ones, do not cover. A binary tree of the rules: a compiler
	// makes thousands of calls.
	check_libseccomp(
	    seccomp_attr_set(c, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)),
	    "seccomp_attr_set");
	check_libseccomp(seccomp_attr_set(c, SCMP_FLTATR_CTL_OPTIMIZE, 2),
	    "seccomp_attr_set");
	for (const Allowed &group : allowed)
		for (int call : group.calls)
			add(c, SCMP_ACT_ALLOW, call);
	// A child made with CLONE_UNTRACED raises no fork event: a traced
	// run would hide its one child behind a decoy. Only LeakSanitizer's
	// check asks for it, which a traced run has off.
	add(c, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
	    first_lacks(traced ? namespaces | CLONE_UNTRACED : namespaces));
	// Its flags are in memory, where a filter cannot read them; the C
	// library then falls back to clone.
	add(c, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
	// The comparison is of all 64 bits: a family with its upper half set
	// is refused too.
	for (scmp_datum_t family : { AF_UNIX, AF_INET, AF_INET6 })
		add(c, SCMP_ACT_ALLOW, SCMP_SYS(socket), 1, first_is(family));
	if (!shared_ipc)
		for (int call : message_queues)
			add(c, SCMP_ACT_ALLOW, call);

	// Compiled through a file in memory, the one way out that
	// libseccomp 2.5 has.
	Descriptor exported(check(memfd_create("seccomp", MFD_CLOEXEC),
	    "memfd_create, for the filter"));
	check_libseccomp(
	    seccomp_export_bpf(c, exported.get()), "seccomp_export_bpf");
	struct stat st {};
	check(fstat(exported.get(), &st), "fstat, the filter's memfd");
	const auto size = static_cast<std::size_t>(st.st_size);
	if (size == 0 || size % sizeof(sock_filter) != 0 ||
	    size / sizeof(sock_filter) > USHRT_MAX)
		throw std::system_error(
		    EINVAL, std::generic_category(), "seccomp_export_bpf");
	code_.resize(size / sizeof(sock_filter));
	if (pread(exported.get(), code_.data(), size, 0) !=
	    static_cast<ssize_t>(size))
		throw std::system_error(
		    EIO, std::generic_category(), "reading the filter back");
	program_.len = static_cast<unsigned short>(code_.size());
	program_.filter = code_.data();
}

bool
install(const Filter &filter)
{
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter.program_) ==
	    0;
}

bool
own_session_keyring()
{
	// Neither a kernel without keyrings (ENOSYS) nor a filter that refuses
	// them to the caller (EPERM, as container runtimes' do) leaves the run
	// a key to reach: a filter is inherited.
	return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) !=
	    -1 ||
	    errno == ENOSYS || errno == EPERM;
}

} // namespace harness
