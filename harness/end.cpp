#include "end.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "contain.hpp"
#include "runner.hpp"

namespace harness {
namespace {

std::string
what_of(const Status &status)
{
	return quoted(status.name) +
	    (status.state == 'Z' ? ", ended but never reaped"
				 : ", still running");
}

} // namespace

int
until(Clock::time_point deadline)
{
	auto left = std::chrono::ceil<std::chrono::milliseconds>(
	    deadline - Clock::now());
	return static_cast<int>(std::max<long>(0, left.count()));
}

// Each has come to this process, or descends from one that has.
std::map<pid_t, Status>
processes_of(const std::set<pid_t> &live, std::optional<uid_t> id, pid_t first)
{
	std::map<pid_t, Status> found;
	std::set<pid_t> walked;
	// A first process ended, all its threads too, before this process's
	// children are read has handed its own children on to it already.
	const std::optional<Status> first_status = status_of(first);
	const bool first_ended = first_status && first_status->state == 'Z' &&
	    first_status->threads == 1;
	std::vector<pid_t> next = all_children_of(getpid());
	// Whether a list of children was read below: only then may one of
	// its processes have ended since, its orphans moving up here.
	bool read_below = false;
	for (;;) {
		// An orphan moves up here as its parent ends, perhaps after
		// this list was read and before its parent's was: read again
		// last.
		if (next.empty()) {
			if (!read_below)
				break;
			read_below = false;
			for (pid_t pid : all_children_of(getpid()))
				if (!walked.contains(pid))
					next.push_back(pid);
			if (next.empty())
				break;
		}
		pid_t pid = next.back();
		next.pop_back();
		if (!walked.insert(pid).second ||
		    (pid != first && live.contains(pid)))
			continue;
		std::optional<Status> status =
		    pid == first ? first_status : status_of(pid);
		if (!status || (id && status->user != *id))
			continue;
		if (pid != first)
			found.emplace(pid, *status);
		else if (first_ended)
			continue;
		// A zombie too: its first thread has ended, but another may
		// live and have children of its own.
		read_below = true;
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
end_left_behind(const std::set<pid_t> &live, pid_t first,
    const std::map<pid_t, Status> &as_left)
{
	// Until the first process has exited its children are its own: they
	// come here only then. Waited for, not reaped: its pid, and so its
	// group, stays the run's until the end.
	siginfo_t exit{};
	while (waitid(P_PID, static_cast<id_t>(first), &exit,
		   WEXITED | WNOWAIT | __WALL) == -1 &&
	    errno == EINTR) {
	}
	std::vector<Leftover> left;
	for (;;) {
		std::vector<pid_t> children = all_children_of(getpid());
		std::erase_if(children, [&live, first](pid_t pid) {
			return pid == first || live.contains(pid);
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
end_run(Runner &runner, uid_t id, pid_t first,
    const std::map<pid_t, Status> &as_left)
{
	// As they were left, before the sweep ends them all.
	const std::set<pid_t> live = runner.others();
	std::map<pid_t, Status> now = processes_of(live, id, first);
	std::map<pid_t, Status> seen = now;
	for (const auto &[pid, status] : as_left)
		seen.insert_or_assign(pid, status);
	std::vector<Leftover> left;
	const auto deadline = Clock::now() + std::chrono::seconds(2);
	for (; !now.empty(); now = processes_of(live, id, first)) {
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
		if (!reaped && !runner.await_child(deadline))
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
