#include "end.hpp"

#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "contain.hpp"
#include "forks.hpp"

namespace harness {
namespace {

[[noreturn]] void
fail(const char *what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

std::string
what_of(const Status &status)
{
	return quoted(status.name) +
	    (status.state == 'Z' ? ", ended but never reaped"
				 : ", still running");
}

} // namespace

int
child_events()
{
	static const int fd = [] {
		sigset_t chld;
		sigemptyset(&chld);
		sigaddset(&chld, SIGCHLD);
		if (sigprocmask(SIG_BLOCK, &chld, nullptr) != 0)
			fail("sigprocmask");
		int made = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
		if (made == -1)
			fail("signalfd");
		return made;
	}();
	return fd;
}

int
until(Clock::time_point deadline)
{
	auto left = std::chrono::ceil<std::chrono::milliseconds>(
	    deadline - Clock::now());
	return static_cast<int>(std::max<long>(0, left.count()));
}

bool
await_child(Clock::time_point deadline)
{
	struct pollfd ready = { child_events(), POLLIN, 0 };
	int n = poll(&ready, 1, until(deadline));
	if (n == -1)
		fail("poll");
	if (n == 0)
		return false;
	// Read dry: the signals of many children are told as one.
	signalfd_siginfo info;
	while (read(ready.fd, &info, sizeof info) == sizeof info)
		;
	Forks::serve_all();
	return true;
}

std::set<pid_t> &
live_runs()
{
	static std::set<pid_t> firsts;
	return firsts;
}

// Each has come to this process, or descends from one that has.
std::map<pid_t, Status>
processes_of(std::optional<uid_t> id, pid_t first)
{
	std::map<pid_t, Status> found;
	std::vector<pid_t> next = all_children_of(getpid());
	while (!next.empty()) {
		pid_t pid = next.back();
		next.pop_back();
		std::optional<Status> status = status_of(pid);
		if (!status || (id && status->user != *id) ||
		    (pid != first && live_runs().contains(pid)))
			continue;
		if (pid != first)
			found.emplace(pid, *status);
		// A zombie too: its first thread has ended, but another may
		// live and have children of its own.
		std::vector<pid_t> children = all_children_of(pid);
		next.insert(next.end(), children.begin(), children.end());
	}
	return found;
}

// The test process is a subreaper: whatever a program left behind, however
// far it went from the program's group or session, becomes its child once
// its own parent has ended. Killing level by level reaches them all, and
// each one's orphans are here by the time it is reaped. The other runs of
// this process, and what is below them, are left alone; their orphans
// cannot be told from this run's.
std::vector<Leftover>
end_left_behind(pid_t first, const std::map<pid_t, Status> &as_left)
{
	std::vector<Leftover> left;
	for (;;) {
		std::vector<pid_t> children = all_children_of(getpid());
		std::erase_if(children, [first](pid_t pid) {
			return pid == first || live_runs().contains(pid);
		});
		if (children.empty())
			break;
		for (pid_t child : children) {
			auto seen = as_left.find(child);
			std::optional<Status> status = seen != as_left.end()
			    ? seen->second
			    : status_of(child);
			kill(child, SIGKILL);
			if (waitpid(child, nullptr, 0) == child)
				left.push_back({ child,
				    status ? what_of(*status)
					   : "still running" });
		}
	}
	waitpid(first, nullptr, 0);
	return left;
}

// Run as root, the run's processes are those of its id, wherever they are;
// other runs of this process are left alone. Swept, they come to the
// subreaper as they end, and are reaped here.
std::vector<Leftover>
end_run(uid_t id, pid_t first, const std::map<pid_t, Status> &as_left)
{
	// As they were left, before the sweep ends them all.
	std::map<pid_t, Status> seen = processes_of(id, first);
	for (const auto &[pid, status] : as_left)
		seen.insert_or_assign(pid, status);
	std::vector<Leftover> left;
	const auto deadline = Clock::now() + std::chrono::seconds(2);
	for (;;) {
		std::map<pid_t, Status> now = processes_of(id, first);
		if (now.empty())
			break;
		// Ended processes fork no more: only the living need a sweep.
		if (std::any_of(now.begin(), now.end(), [](const auto &found) {
			    return found.second.state != 'Z';
		    }))
			sweep(id);
		bool reaped = false;
		for (const auto &[pid, status] : now) {
			if (status.parent != getpid() ||
			    waitpid(pid, nullptr, 0) != pid)
				continue;
			reaped = true;
			auto before = seen.find(pid);
			left.push_back({ pid,
			    what_of(before == seen.end() ? status
							 : before->second) });
		}
		// Killed, they come here as their parents end.
		if (!reaped && !await_child(deadline))
			break;
	}
	// Only now may its pid, and so its id, go to another process.
	waitpid(first, nullptr, 0);
	return left;
}

void
sweep(uid_t id)
{
	// Its real and saved uid a fresh id, the run cannot signal it; its
	// effective uid the run's, it reaches every process of the run. A
	// vfork child, it makes the calls itself, sparing the parent's pages.
	// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.vfork)
	pid_t sweeper = vfork();
	if (sweeper == 0) {
		// Raw system calls alone, which the analyzer cannot tell.
		// NOLINTBEGIN(clang-analyzer-unix.Vfork)
		const uid_t own = run_id_base + static_cast<uid_t>(getpid());
		if (syscall(SYS_setresuid, own, id, own) == 0)
			syscall(SYS_kill, -1, SIGKILL);
		syscall(SYS_exit, 0);
		// NOLINTEND(clang-analyzer-unix.Vfork)
	}
	if (sweeper > 0)
		waitpid(sweeper, nullptr, 0);
}

} // namespace harness
