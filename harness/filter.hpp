// The system calls a run may make, and a keyring of its own.
//
// The filter allows what it was built to allow and refuses the rest with
// EPERM, so that a refused call fails and the run goes on, and a call
// that a newer kernel adds is refused too. What it allows, each group
// with its reason in filter.cpp, is what the builds of the programs (glibc
// and musl, sanitized or not), the compilers, make and cmake, the demo's
// shell and tools, and the suite's own rows were seen to call. Among what
// it leaves out, each of which has let a run reach past its bounds:
// - new namespaces: unshare, setns, and clone with a CLONE_NEW* flag; a
//   user namespace would give the run the capabilities to mount and more;
// - keyrings: add_key, request_key, keyctl, so that the run neither reads
//   nor changes a key, nor leaves one in its user's keyring after it;
// - io_uring, bpf, perf_event_open, userfaultfd, the mount API;
// - sockets of any family but AF_UNIX, AF_INET and AF_INET6;
// - where the run's forks are followed, clone with CLONE_UNTRACED, whose
//   child its tracer never hears of;
// - memfd_create and memfd_secret, whose pages no limit of the run bounds;
// - where the run shares the system's IPC, POSIX message queues, which
//   nothing but their names lets the harness remove after it;
// - system calls of another architecture (32-bit, x32), whose numbers the
//   rules, made for the native ones, do not cover.
// clone3 fails with ENOSYS instead: its flags are in memory, where a filter
// cannot read them, and glibc then falls back to clone.
//
// To see what a new tool calls, run it under strace -f; a call it needs
// and the filter refuses shows as EPERM there.
//
// The filter is compiled before fork; install() only hands it to the
// kernel, so the run's first process may call it between fork and exec.
#pragma once

#include <linux/filter.h>

#include <vector>

namespace harness {

class Filter {
public:
	// throws std::system_error
	// shared_ipc: the run shares the system's IPC; traced: its forks are
	// followed (forks.hpp).
	explicit Filter(bool shared_ipc = false, bool traced = false);
	Filter(const Filter &) = delete;
	Filter &operator=(const Filter &) = delete;
	~Filter() = default;

private:
	friend bool install(const Filter &filter);
	std::vector<sock_filter> code_;
	sock_fprog program_{};
};

// Installs the filter in the calling process, which must have set
// no_new_privs; false if the kernel refuses it. Async-signal-safe.
bool install(const Filter &filter);

// Gives the calling process a fresh session keyring of its own, so that
// the caller's keys are out of its reach; called after the change of uid,
// so that the keyring is the run's. Async-signal-safe.
bool own_session_keyring();

} // namespace harness
