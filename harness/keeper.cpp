#include "keeper.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "end.hpp"
#include "proc.hpp"
#include "remains.hpp"

namespace harness {
namespace {

namespace fs = std::filesystem;

// One note, written whole: a pipe writes as much as this at once.
struct Note {
	char kind; // '+' started, '-' ended
	pid_t first;
	uid_t id;
	bool remains;
	char folder[256];
};
static_assert(sizeof(Note) <= PIPE_BUF);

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

// Every process in the group, until none is left: a fork in between
// lands in the group too.
void
empty_group(const std::string &group)
{
	for (int round = 0; round < 100; ++round) {
		std::ifstream procs(group + "/cgroup.procs");
		bool any = false;
		for (pid_t pid; procs >> pid;) {
			kill(pid, SIGKILL);
			any = true;
		}
		if (!any)
			return;
		usleep(10000);
	}
}

void
end_orphaned(const Note &run, const std::string &group)
{
	if (run.id != 0)
		for (int round = 0; round < 100 && any_of_uid(run.id);
		     ++round) {
			sweep(run.id);
			usleep(10000);
		}
	kill(-run.first, SIGKILL);
	kill(run.first, SIGKILL);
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
	std::map<pid_t, Note> live;
	Note note;
	for (;;) {
		ssize_t n = read(notes, &note, sizeof note);
		if (n < 0 && errno == EINTR)
			continue;
		if (n != sizeof note)
			break;
		if (note.kind == '+')
			live[note.first] = note;
		else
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
	check(pipe2(ends, O_CLOEXEC), "pipe2, the keeper's notes");
	Descriptor read_end(ends[0]);
	notes_.reset(ends[1]);
	pid_ = check(fork(), "fork, the runs' keeper");
	if (pid_ == 0) {
		// Nothing of the maker's but its notes: its end is the end of
		// the write end's last holder.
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
	// A keeper gone leaves the run to its maker alone.
	[[maybe_unused]] ssize_t n = write(notes_.get(), &note, sizeof note);
}

void
Keeper::ended(pid_t first) const
{
	Note note{ .kind = '-',
		.first = first,
		.id = 0,
		.remains = false,
		.folder = {} };
	[[maybe_unused]] ssize_t n = write(notes_.get(), &note, sizeof note);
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
