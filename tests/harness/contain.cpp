#include "contain.hpp"

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace harness {
namespace {

// The run's own, where the system's would be shared with every process.
const char *const scratch_folders[] = { "/tmp", "/var/tmp", "/dev/shm" };

constexpr std::size_t visible_most = 8;

// A System V and POSIX IPC namespace starts with the system's defaults,
// which let one run hold gigabytes; these keep it to a few MiB.
// A file of /proc to write, and what.
struct Setting {
	const char *path;
	const char *value;
};

const Setting ipc_limits[] = {
	{ "/proc/sys/kernel/shmmax", "16777216" },
	{ "/proc/sys/kernel/shmall", "4096" }, // pages: 16 MiB in all
	{ "/proc/sys/kernel/shmmni", "16" },
	{ "/proc/sys/kernel/msgmni", "16" },
	{ "/proc/sys/kernel/sem", "250 1024 32 16" },
	{ "/proc/sys/fs/mqueue/queues_max", "16" },
};

// The options of a scratch tmpfs, with its mode.
#define SCRATCH_OPTIONS(mode) "size=16m,nr_inodes=1024,mode=" mode
static_assert(scratch_bytes == std::size_t{ 16 } << 20 && scratch_files == 1024,
    "SCRATCH_OPTIONS says the same");

bool
write_setting(const Setting &setting)
{
	int fd = open(setting.path, O_WRONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	auto size = static_cast<ssize_t>(std::strlen(setting.value));
	bool written =
	    write(fd, setting.value, static_cast<std::size_t>(size)) == size;
	close(fd);
	return written;
}

// "/proc/self/fd/<fd>", without the allocation that formatting may make.
void
fd_path(int fd, char (&path)[32])
{
	static const char prefix[] = "/proc/self/fd/";
	char digits[12];
	int n = 0;
	do
		digits[n++] = static_cast<char>('0' + fd % 10);
	while ((fd /= 10) > 0);
	std::memcpy(path, prefix, sizeof prefix - 1);
	char *at = path + sizeof prefix - 1;
	while (n > 0)
		*at++ = digits[--n];
	*at = '\0';
}

bool
is_folder(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

uid_t
run_id(pid_t first)
{
	return run_id_base + static_cast<uid_t>(first);
}

std::vector<std::string>
mount_points_for(const std::vector<std::string> &visible)
{
	std::vector<std::string> points;
	for (const std::string &path : visible)
		for (const char *scratch : scratch_folders) {
			std::string root = std::string(scratch) + "/";
			if (path.rfind(root, 0) != 0)
				continue;
			for (std::size_t at = root.size();
			     (at = path.find('/', at + 1)) !=
			     std::string::npos;)
				points.push_back(path.substr(0, at));
			points.push_back(path);
		}
	return points;
}

[[noreturn]] void
start_contained(const Start &s)
{
	auto attempt = [&s](bool ok, const char *step) {
		if (!ok) {
			Failure failure = { step, errno };
			ssize_t told =
			    write(s.report, &failure, sizeof failure);
			_exit(told == sizeof failure ? 127 : 126);
		}
	};
	const uid_t id = s.own_id ? run_id(getpid()) : getuid();
	attempt(setsid() != -1, "setsid");

	// Within a user namespace of its own, a user may make the rest.
	if (s.user_namespace) {
		attempt(unshare(CLONE_NEWUSER) == 0, "unshare");
		attempt(write_setting({ "/proc/self/setgroups", "deny" }) &&
			write_setting({ "/proc/self/uid_map", s.user_map }) &&
			write_setting({ "/proc/self/gid_map", s.group_map }),
		    "mapping the user");
	}
	const bool spaced = s.own_id || s.user_namespace;
	if (spaced) {
		attempt(unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET) == 0,
		    "unshare");
		attempt(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
			    nullptr) == 0,
		    "making the mounts private");
		// Only root in the system's user namespace may set them.
		for (const auto &limit : ipc_limits)
			attempt(write_setting(limit) || !s.own_id,
			    "setting the IPC limits");
		attempt(s.visible->size() <= visible_most, "too many folders");
		int visible_fds[visible_most];
		for (std::size_t i = 0; i < s.visible->size(); ++i)
			attempt((visible_fds[i] = open((*s.visible)[i].c_str(),
				     O_PATH | O_DIRECTORY | O_CLOEXEC)) != -1,
			    "opening a visible folder");
		struct mount_attr read_only = {};
		read_only.attr_set = MOUNT_ATTR_RDONLY;
		attempt(mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only,
			    sizeof read_only) == 0,
		    "making the mounts read-only");
		for (const char *scratch : scratch_folders)
			attempt(!is_folder(scratch) ||
				mount("tmpfs", scratch, "tmpfs",
				    MS_NOSUID | MS_NODEV,
				    SCRATCH_OPTIONS("1777")) == 0,
			    "mounting a scratch folder");
		for (const std::string &point : *s.mount_points)
			attempt(
			    mkdir(point.c_str(), 0755) == 0 || errno == EEXIST,
			    "making a mount point");
		for (std::size_t i = 0; i < s.visible->size(); ++i) {
			char from[32];
			fd_path(visible_fds[i], from);
			attempt(mount(from, (*s.visible)[i].c_str(), nullptr,
				    MS_BIND | MS_REC, nullptr) == 0,
			    "binding a visible folder");
		}
		attempt(mount("tmpfs", s.work, "tmpfs", MS_NOSUID | MS_NODEV,
			    SCRATCH_OPTIONS("0700")) == 0,
		    "mounting the work folder");
		attempt(chown(s.work, id, id) == 0, "chown");
	}

	attempt(dup2(s.in, STDIN_FILENO) != -1, "dup2");
	if (s.out == -1)
		close(STDOUT_FILENO);
	else
		attempt(dup2(s.out, STDOUT_FILENO) != -1, "dup2");
	attempt(dup2(s.err, STDERR_FILENO) != -1, "dup2");
	sigset_t none;
	sigemptyset(&none);
	attempt(sigprocmask(SIG_SETMASK, &none, nullptr) == 0, "sigprocmask");
	attempt(
	    signal(SIGPIPE, s.sigpipe_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    "signal");
	attempt(
	    signal(SIGCHLD, s.sigchld_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    "signal");
	attempt(chdir(s.work) == 0, "chdir");
	// Identity first: with the limit already set, the kernel marks the
	// uid change as over the limit and refuses the exec.
	if (s.own_id) {
		attempt(setgroups(0, nullptr) == 0, "setgroups");
		attempt(setresgid(id, id, id) == 0, "setresgid");
		attempt(setresuid(id, id, id) == 0, "setresuid");
	}
	// Only the run's own id, or its own user namespace, counts just the
	// run's processes; a user's plain run is refused its fork alone.
	if (spaced || s.processes == 1) {
		struct rlimit processes = { s.processes, s.processes };
		attempt(setrlimit(RLIMIT_NPROC, &processes) == 0, "setrlimit");
	}
	struct rlimit address_space = { s.address_space, s.address_space };
	attempt(setrlimit(RLIMIT_AS, &address_space) == 0, "setrlimit");
	struct rlimit file_size = { s.file_size, s.file_size };
	attempt(setrlimit(RLIMIT_FSIZE, &file_size) == 0, "setrlimit");
	struct rlimit no_core = { 0, 0 };
	attempt(setrlimit(RLIMIT_CORE, &no_core) == 0, "setrlimit");
	attempt(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no_new_privs");
	// The report pipe stays open up to the exec, to tell its failure.
	attempt(close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0, "close_range");
	execve(s.path, s.argv, s.envp);
	attempt(false, "execve");
	_exit(127);
}

bool
user_namespaces_allowed()
{
	static const bool allowed = [] {
		const std::string user = std::to_string(getuid()) + " " +
		    std::to_string(getuid()) + " 1\n";
		const std::string group = std::to_string(getgid()) + " " +
		    std::to_string(getgid()) + " 1\n";
		pid_t probe = fork();
		if (probe == 0) {
			bool made = unshare(CLONE_NEWUSER) == 0 &&
			    write_setting({ "/proc/self/setgroups", "deny" }) &&
			    write_setting(
				{ "/proc/self/uid_map", user.c_str() }) &&
			    write_setting(
				{ "/proc/self/gid_map", group.c_str() }) &&
			    unshare(CLONE_NEWNS | CLONE_NEWIPC |
				CLONE_NEWNET) == 0 &&
			    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
				nullptr) == 0 &&
			    mount("tmpfs", "/tmp", "tmpfs",
				MS_NOSUID | MS_NODEV,
				SCRATCH_OPTIONS("1777")) == 0;
			_exit(made ? 0 : 1);
		}
		int status = 1;
		return probe > 0 && waitpid(probe, &status, 0) == probe &&
		    status == 0;
	}();
	return allowed;
}

void
sweep(uid_t id)
{
	pid_t sweeper = fork();
	if (sweeper == 0) {
		// kill(-1) reaches every process that the sender may signal
		// but itself: with this id, the run's and no other.
		if (setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0)
			kill(-1, SIGKILL);
		_exit(0);
	}
	if (sweeper > 0)
		waitpid(sweeper, nullptr, 0);
}

} // namespace harness
