#include "keeper.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "descriptor.hpp"
#include "end.hpp"
#include "handover.hpp"
#include "proc.hpp"
#include "remains.hpp"

namespace harness {
namespace {

namespace fs = std::filesystem;

// One note, a message of its own; a start's carries a pidfd of the first
// process where the kernel gives one.
struct Note {
	char kind; // '+' started, '-' ended, '~' a descriptor to close
	pid_t first;
	uid_t id;
	bool remains;
	char folder[256];
};

// A run not over, as the keeper knows it.
struct Run {
	Note note;
	// Names the first process itself, whatever its pid is given to
	// later; none where pidfds are refused.
	Descriptor first;
};

// Through syscall(2): the C library may lack the wrappers.
int
pidfd_of(pid_t pid)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool
pidfd_kill(int pidfd)
{
	return syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

// Whether the run's first pid is now held by another process than its
// first: the number given again. Where pidfds have no inode each (before
// Linux 6.9's pidfs), they cannot be told apart and none is taken for
// another.
bool
first_pid_given_again(const Run &run)
{
	const Descriptor now(pidfd_of(run.note.first));
	struct stat named;
	struct stat holder;
	return now.open() && fstat(run.first.get(), &named) == 0 &&
	    fstat(now.get(), &holder) == 0 &&
	    (named.st_dev != holder.st_dev || named.st_ino != holder.st_ino);
}

bool
any_of_uid(uid_t id)
{
	std::error_code ignored;
	for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::optional<Status> status = status_of(std::stoi(name));
		if (status && status->user == id && status->state != 'Z')
			return true;
	}
	return false;
}

// Every process in the group, until none is left and the group can be
// removed: a fork in between lands in the group too. cgroup.kill (Linux
// 5.14) kills them in the kernel, by the group itself; elsewhere its pids
// are killed as listed, each still the group's the moment it is read.
void
empty_group(const std::string &group)
{
	for (int round = 0; round < 100; ++round) {
		std::ifstream procs(group + "/cgroup.procs");
		std::vector<pid_t> found;
		for (pid_t pid = 0; procs >> pid;)
			found.push_back(pid);
		if (found.empty())
			return;
		std::ofstream kill_all(group + "/cgroup.kill");
		if (!(kill_all << "1" << std::flush))
			for (pid_t pid : found)
				kill(pid, SIGKILL);
		usleep(10000);
	}
}

void
end_orphaned(const Run &orphaned, const std::string &group)
{
	const Note &run = orphaned.note;
	if (run.id != 0)
		for (int round = 0; round < 100 && any_of_uid(run.id);
		     ++round) {
			sweep(run.id);
			usleep(10000);
		}
	// The group by its number while the first process's pid is no other
	// process's: the number stays the group's as long as any process of
	// it lives, the first or not. The first itself through its pidfd;
	// without one, the pid is all there is.
	if (!orphaned.first.open()) {
		kill(-run.first, SIGKILL);
		kill(run.first, SIGKILL);
	} else {
		if (!first_pid_given_again(orphaned))
			kill(-run.first, SIGKILL);
		pidfd_kill(orphaned.first.get());
	}
	if (!group.empty())
		empty_group(group);
	std::error_code ignored;
	if (run.folder[0] != '\0')
		fs::remove_all(run.folder, ignored);
	if (run.remains)
		remove_remains(run.id);
}

[[noreturn]] void
keep(int notes, const std::string &group)
{
	// Out of the maker's session and group: what ends them, a terminal's
	// Ctrl-C or a kill of the group, leaves it to do its work.
	setsid();
	for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
		(void)std::signal(signal, SIG_IGN);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	std::map<pid_t, Run> live;
	for (;;) {
		Note note;
		int pidfd;
		ssize_t n = receive_with(
		    notes, std::as_writable_bytes(std::span(&note, 1)), pidfd);
		Descriptor first(pidfd);
		if (n != sizeof note)
			break;
		if (note.kind == '+')
			live[note.first] = { note, std::move(first) };
		else if (note.kind == '-')
			live.erase(note.first);
	}
	for (const auto &[first, run] : live)
		end_orphaned(run, group);
	if (!live.empty() && !group.empty())
		rmdir(group.c_str());
	_exit(0);
}

} // namespace

Keeper::Keeper(const std::string &memory_group)
{
	int ends[2];
	check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends),
	    "socketpair, the keeper's notes");
	Descriptor read_end(ends[0]);
	notes_.reset(ends[1]);
	pid_ = check(fork(), "fork, the runs' keeper");
	if (pid_ == 0) {
		// Nothing of the maker's but its notes: its end is the end of
		// the last holder of the maker's end.
		const int fd = read_end.get();
		if (fd > 3)
			close_range(3, static_cast<unsigned>(fd) - 1, 0);
		close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
		keep(fd, memory_group);
	}
}

Keeper::~Keeper()
{
	notes_.reset();
	if (pid_ > 0)
		waitpid(pid_, nullptr, 0);
}

void
Keeper::started(
    pid_t first, uid_t id, bool remains, const std::string &folder) const
{
	Note note{ .kind = '+',
		.first = first,
		.id = id,
		.remains = remains,
		.folder = {} };
	if (folder.size() < sizeof note.folder)
		folder.copy(note.folder, folder.size());
	// Opened while first is this process's child and not reaped, so that
	// it is this very process.
	const Descriptor pidfd(pidfd_of(first));
	// A keeper gone leaves the run to its maker alone.
	send_with(
	    notes_.get(), std::as_bytes(std::span(&note, 1)), pidfd.get());
}

void
Keeper::ended(pid_t first) const
{
	Note note{ .kind = '-',
		.first = first,
		.id = 0,
		.remains = false,
		.folder = {} };
	send_with(notes_.get(), std::as_bytes(std::span(&note, 1)), -1);
}

void
Keeper::drop(Descriptor &mounts) const
{
	Note note{
		.kind = '~', .first = 0, .id = 0, .remains = false, .folder = {}
	};
	if (mounts.open())
		send_with(notes_.get(), std::as_bytes(std::span(&note, 1)),
		    mounts.get());
	mounts.reset();
}

void
remove_stale_run_folders()
{
	std::error_code ignored;
	for (const char *top : { "/dev/shm", "/tmp" })
		for (const auto &entry : fs::directory_iterator(top, ignored)) {
			// fork-demos-run-<pid>-XXXXXX
			const std::string name = entry.path().filename();
			const std::string prefix = "fork-demos-run-";
			if (name.rfind(prefix, 0) != 0 || name.size() < 8 ||
			    name[name.size() - 7] != '-')
				continue;
			const std::string pid = name.substr(
			    prefix.size(), name.size() - 7 - prefix.size());
			struct stat st;
			if (pid.empty() ||
			    pid.find_first_not_of("0123456789") !=
				std::string::npos ||
			    lstat(entry.path().c_str(), &st) != 0 ||
			    st.st_uid != geteuid() ||
			    access(("/proc/" + pid).c_str(), F_OK) == 0)
				continue;
			fs::remove_all(entry.path(), ignored);
		}
}

} // namespace harness
