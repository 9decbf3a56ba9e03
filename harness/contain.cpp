#include "contain.hpp"

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

namespace harness {
namespace {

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

// The root holds folders, links, mount points and devices, and /tmp,
// /var/tmp and /dev/shm, each bound onto itself to stay writable once the
// root is sealed: one tmpfs costs less to make and to end than four.
const char root_options[] = "size=16m,nr_inodes=1280,mode=0755";

// The system's folders that programs run from: /usr, where a system
// without a merged /usr keeps the loader and libraries, and /etc, for the
// loader's cache and the links by which Debian names its alternatives.
const char *const system_folders[] = { "/usr", "/bin", "/sbin", "/lib",
	"/lib32", "/lib64", "/libx32", "/etc" };
const char *const devices[] = { "null", "zero", "full", "random", "urandom",
	"tty" };

// hidepid: each run's uid sees its own processes alone; subset=pid: and
// not the system's settings, where the kernel knows it.
const char *const proc_options[] = { "hidepid=2,subset=pid", "hidepid=2" };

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

bool
set_ipc_limits()
{
	return std::ranges::all_of(ipc_limits, write_setting);
}

// "/proc/<pid>/<name>", without the allocation that formatting may make.
void
proc_file(pid_t pid, const char *name, char (&path)[64])
{
	char digits[12];
	int n = 0;
	auto value = static_cast<unsigned>(pid);
	do
		digits[n++] = static_cast<char>('0' + value % 10);
	while ((value /= 10) > 0);
	char *at = path;
	for (const char *c = "/proc/"; *c != '\0'; ++c)
		*at++ = *c;
	while (n > 0)
		*at++ = digits[--n];
	*at++ = '/';
	for (const char *c = name; *c != '\0' && at < path + 63; ++c)
		*at++ = *c;
	*at = '\0';
}

// Maps of more ids than one's own take CAP_SETUID in the parent namespace,
// which a process gives up by entering a new one: a helper left outside
// writes them. A user maps their own ids alone, and may do it themselves.
bool
enter_user_namespace(bool own_id, const char *users, const char *groups)
{
	if (!own_id)
		return unshare(CLONE_NEWUSER) == 0 &&
		    write_setting({ "/proc/self/setgroups", "deny" }) &&
		    write_setting({ "/proc/self/uid_map", users }) &&
		    write_setting({ "/proc/self/gid_map", groups });
	int entered[2];
	if (pipe2(entered, O_CLOEXEC) != 0)
		return false;
	const pid_t self = getpid();
	// A raw clone: the C library's fork would run its handlers on the
	// memory that this vfork child borrows from the harness.
	auto mapper = static_cast<pid_t>(
	    syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
	if (mapper == 0) {
		char byte;
		char uids[64];
		char gids[64];
		proc_file(self, "uid_map", uids);
		proc_file(self, "gid_map", gids);
		close(entered[1]);
		_exit(read(entered[0], &byte, 1) == 1 &&
			    write_setting({ uids, users }) &&
			    write_setting({ gids, groups })
			? 0
			: 1);
	}
	close(entered[0]);
	const bool unshared = mapper > 0 && unshare(CLONE_NEWUSER) == 0;
	const bool told = unshared && write(entered[1], "x", 1) == 1;
	close(entered[1]);
	int status = 1;
	return mapper > 0 && waitpid(mapper, &status, 0) == mapper && told &&
	    status == 0;
}

// In a chroot, / is a folder of a mount out of the run's reach, whose
// propagation may carry the run's mounts to the system's: a private copy of
// the tree, laid over /proc, a mount of its own made private first,
// becomes the root instead.
bool
reroot()
{
	int tree = open_tree(
	    AT_FDCWD, "/", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
	if (tree == -1)
		return false;
	struct mount_attr attr = {};
	attr.propagation = MS_PRIVATE;
	bool made = mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr,
			sizeof attr) == 0 &&
	    mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) ==
		0 &&
	    move_mount(tree, "", AT_FDCWD, "/proc", MOVE_MOUNT_F_EMPTY_PATH) ==
		0 &&
	    fchdir(tree) == 0 && chroot(".") == 0 && chdir("/") == 0;
	close(tree);
	return made;
}

// Into new namespaces, the way how says; each mount of the system then
// reaches the run but none of the run's reaches the system.
bool
enter(
    Spaces how, bool own_id, const char *users, const char *groups, int network)
{
	// Copied into a user namespace, the system's mounts become the
	// run's slaves: nothing mounted in it propagates out.
	if (how == Spaces::through_user &&
	    !enter_user_namespace(own_id, users, groups))
		return false;
	if (network != -1 && setns(network, CLONE_NEWNET) != 0)
		return false;
	if (unshare(CLONE_NEWNS | CLONE_NEWIPC |
		(network == -1 ? CLONE_NEWNET : 0)) != 0)
		return false;
	if (how == Spaces::through_user ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
		return true;
	// EINVAL: / is not a mount point.
	return errno == EINVAL && reroot() &&
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool
mount_proc(const char *target)
{
	return std::ranges::any_of(proc_options, [target](const char *options) {
		return mount("proc", target, "proc",
			   MS_NOSUID | MS_NODEV | MS_NOEXEC, options) == 0;
	});
}

bool
read_only(const char *target, bool recursive)
{
	struct mount_attr attr = {};
	attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
	return mount_setattr(AT_FDCWD, target, recursive ? AT_RECURSIVE : 0,
		   &attr, sizeof attr) == 0;
}

bool
make(const Mount &m)
{
	const char *target = m.target.c_str();
	const char *source = m.source.c_str();
	int fd;
	switch (m.kind) {
	case Mount::tmpfs:
		return mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV,
			   source) == 0;
	case Mount::folder:
		return mkdir(target, 0755) == 0 || errno == EEXIST;
	case Mount::link:
		return symlink(source, target) == 0;
	case Mount::file:
		fd = open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		return fd != -1 && close(fd) == 0;
	case Mount::bind:
		return mount(source, target, nullptr, MS_BIND, nullptr) == 0 &&
		    read_only(target, false);
	case Mount::tree:
		return mount(source, target, nullptr, MS_BIND | MS_REC,
			   nullptr) == 0 &&
		    read_only(target, true);
	case Mount::proc:
		return mount_proc(target);
	case Mount::root:
		// Its devices are the run's root's own, made: no nodev.
		return mount("tmpfs", target, "tmpfs", MS_NOSUID, source) == 0;
	case Mount::scratch:
		return (mkdir(target, 01777) == 0 || errno == EEXIST) &&
		    chmod(target, 01777) == 0 &&
		    mount(target, target, nullptr, MS_BIND, nullptr) == 0;
	case Mount::node:
		// Whatever the umask, every process may use them.
		return mknod(target, S_IFCHR | 0666, m.device) == 0 &&
		    chmod(target, 0666) == 0;
	case Mount::terminals:
		// An instance of its own: the terminals it opens are its own,
		// and the system's are out of its reach.
		return mount("devpts", target, "devpts", MS_NOSUID | MS_NOEXEC,
			   "newinstance,ptmxmode=0666,mode=0620") == 0;
	case Mount::sealed:
		return read_only(target, false);
	}
	return false;
}

// The root made, the system's tree goes out of the run's reach: dropped
// with pivot_root, or where / is not a mount point, left above a chroot.
bool
change_root(const char *root)
{
	if (chdir(root) != 0)
		return false;
	if (syscall(SYS_pivot_root, ".", ".") == 0) {
		if (umount2(".", MNT_DETACH) != 0)
			return false;
	} else if (errno != EINVAL || chroot(".") != 0)
		return false;
	return chdir("/") == 0;
}

} // namespace

uid_t
run_id(pid_t first)
{
	return run_id_base + static_cast<uid_t>(first);
}

std::vector<Mount>
root_for(const std::string &root, const std::string &top,
    const std::string &work, const std::vector<std::string> &visible,
    bool own_proc, bool own_nodes)
{
	std::vector<Mount> steps = { { Mount::root, root, root_options } };
	auto folders_to = [&](const std::string &path) {
		for (std::size_t at = 0;
		     (at = path.find('/', at + 1)) != std::string::npos;)
			steps.push_back(
			    { Mount::folder, root + path.substr(0, at) });
		steps.push_back({ Mount::folder, root + path });
	};
	for (const char *folder : system_folders) {
		struct stat st;
		if (lstat(folder, &st) != 0)
			continue;
		if (S_ISLNK(st.st_mode)) {
			char to[256];
			ssize_t n = readlink(folder, to, sizeof to - 1);
			if (n > 0)
				steps.push_back({ Mount::link, root + folder,
				    std::string(
					to, static_cast<std::size_t>(n)) });
		} else if (S_ISDIR(st.st_mode)) {
			folders_to(folder);
			steps.push_back({ Mount::tree, root + folder, folder });
		}
	}
	folders_to("/dev");
	// Made where the kernel lets the run's root: binding each costs more.
	for (const char *device : devices) {
		const std::string path = std::string("/dev/") + device;
		struct stat st;
		if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
			continue;
		if (own_nodes)
			steps.push_back({ .kind = Mount::node,
			    .target = root + path,
			    .device = st.st_rdev });
		else {
			steps.push_back({ Mount::file, root + path });
			steps.push_back({ Mount::bind, root + path, path });
		}
	}
	const std::string fds = "/proc/self/fd";
	steps.push_back({ Mount::link, root + "/dev/fd", fds });
	steps.push_back({ Mount::link, root + "/dev/stdin", fds + "/0" });
	steps.push_back({ Mount::link, root + "/dev/stdout", fds + "/1" });
	steps.push_back({ Mount::link, root + "/dev/stderr", fds + "/2" });
	folders_to("/dev/pts");
	steps.push_back({ Mount::terminals, root + "/dev/pts" });
	steps.push_back({ Mount::link, root + "/dev/ptmx", "pts/ptmx" });
	folders_to("/proc");
	if (own_proc)
		steps.push_back({ Mount::proc, root + "/proc" });
	else
		steps.push_back({ Mount::tree, root + "/proc", "/proc" });
	for (const char *scratch : { "/tmp", "/var/tmp", "/dev/shm" }) {
		folders_to(scratch);
		steps.push_back({ Mount::scratch, root + scratch });
	}
	// Its own folder without what is mounted in it: this root.
	folders_to(top);
	steps.push_back({ Mount::bind, root + top, top });
	for (const std::string &folder : visible) {
		folders_to(folder);
		steps.push_back({ Mount::tree, root + folder, folder });
	}
	// The program under test is the one build the run may start: an
	// installed one is covered with an empty device.
	for (const char *folder : { "/usr/bin", "/usr/local/bin", "/bin" })
		for (const char *name : { "fork_wait", "fork_pids" }) {
			const std::string path =
			    std::string(folder) + "/" + name;
			struct stat st;
			if (lstat(path.c_str(), &st) == 0 &&
			    S_ISREG(st.st_mode))
				steps.push_back(
				    { Mount::bind, root + path, "/dev/null" });
		}
	steps.push_back({ Mount::tmpfs, root + work, SCRATCH_OPTIONS("0700") });
	steps.push_back({ Mount::sealed, root });
	return steps;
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
	attempt(s.memory == -1 || write(s.memory, "0", 1) == 1,
	    "joining the memory group");
	if (s.spaces != Spaces::none)
		attempt(enter(s.spaces, s.own_id, s.user_map, s.group_map,
			    s.network),
		    "entering the namespaces");
	// Traced by its parent, which needs no capability for it, and
	// followed from its exec, where the kernel stops it, on. A traced
	// process stops at every signal, and its parent waits in vfork: the
	// SIGCHLD of its helper, held by the mask it inherited, is dropped
	// first (its handler is set below).
	attempt(signal(SIGCHLD, SIG_IGN) != SIG_ERR, "signal");
	attempt(!s.traced || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0,
	    "being traced");
	if (s.spaces != Spaces::none) {
		attempt(!s.ipc_limits || set_ipc_limits(),
		    "setting the IPC limits");
		for (const Mount &m : *s.mounts)
			attempt(make(m), "making the run's root");
		attempt(change_root(s.root), "changing the root");
	}
	attempt(!s.own_id || chown(s.work, id, id) == 0, "chown");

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
	// The calls themselves: the C library's would set every thread's ids,
	// and this vfork child has none of its own.
	if (s.own_id) {
		attempt(syscall(SYS_setgroups, 0, nullptr) == 0, "setgroups");
		attempt(syscall(SYS_setresgid, id, id, id) == 0, "setresgid");
		attempt(syscall(SYS_setresuid, id, id, id) == 0, "setresuid");
	}
	attempt(own_session_keyring(), "joining a session keyring");
	// Only the run's own id, or its own user namespace, counts just the
	// run's processes; a user's plain run is refused its fork alone.
	if (s.own_id || s.spaces == Spaces::through_user || s.processes == 1) {
		struct rlimit processes = { s.processes, s.processes };
		attempt(setrlimit(RLIMIT_NPROC, &processes) == 0, "setrlimit");
	}
	struct rlimit address_space = { s.address_space, s.address_space };
	attempt(setrlimit(RLIMIT_AS, &address_space) == 0, "setrlimit");
	struct rlimit file_size = { s.file_size, s.file_size };
	attempt(setrlimit(RLIMIT_FSIZE, &file_size) == 0, "setrlimit");
	struct rlimit open_files = { open_files_bound, open_files_bound };
	attempt(setrlimit(RLIMIT_NOFILE, &open_files) == 0, "setrlimit");
	struct rlimit no_core = { 0, 0 };
	attempt(setrlimit(RLIMIT_CORE, &no_core) == 0, "setrlimit");
	attempt(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no_new_privs");
	// The report pipe stays open up to the exec, to tell its failure.
	attempt(close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0, "close_range");
	attempt(install(*s.filter), "installing the system call filter");
	execve(s.path, s.argv, s.envp);
	attempt(false, "execve");
	_exit(127);
}

std::string
user_map()
{
	if (geteuid() == 0)
		return "0 0 4294967295\n";
	const std::string user = std::to_string(getuid());
	return user + " " + user + " 1\n";
}

std::string
group_map()
{
	if (geteuid() == 0)
		return "0 0 4294967295\n";
	const std::string group = std::to_string(getgid());
	return group + " " + group + " 1\n";
}

Probe
probe(Spaces how)
{
	const std::string users = user_map();
	const std::string groups = group_map();
	const bool own_id = geteuid() == 0;
	enum { entered = 1, limited = 2, proc = 4 };
	pid_t child = fork();
	if (child == 0) {
		if (!enter(how, own_id, users.c_str(), groups.c_str(), -1) ||
		    mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV,
			root_options) != 0)
			_exit(0);
		int found = entered;
		if (own_id && set_ipc_limits())
			found |= limited;
		if (mount_proc("/tmp"))
			found |= proc;
		_exit(found);
	}
	int status = 0;
	if (child == -1 || waitpid(child, &status, 0) != child ||
	    !WIFEXITED(status))
		return {};
	const int found = WEXITSTATUS(status);
	return { .entered = (found & entered) != 0,
		.ipc_limits = (found & limited) != 0,
		.own_proc = (found & proc) != 0 };
}

int
empty_network()
{
	static const int made = [] {
		int entered[2];
		int held[2];
		if (pipe2(entered, O_CLOEXEC) != 0)
			return -1;
		if (pipe2(held, O_CLOEXEC) != 0) {
			close(entered[0]);
			close(entered[1]);
			return -1;
		}
		// Its namespace is open here while it waits in it.
		pid_t maker = fork();
		if (maker == 0) {
			char byte;
			close(entered[0]);
			close(held[1]);
			_exit(unshare(CLONE_NEWNET) == 0 &&
				    write(entered[1], "x", 1) == 1 &&
				    read(held[0], &byte, 1) >= 0
				? 0
				: 1);
		}
		close(entered[1]);
		close(held[0]);
		int fd = -1;
		char byte;
		if (maker > 0 && read(entered[0], &byte, 1) == 1)
			fd = open(("/proc/" + std::to_string(maker) + "/ns/net")
				      .c_str(),
			    O_RDONLY | O_CLOEXEC);
		close(entered[0]);
		close(held[1]);
		if (maker > 0)
			waitpid(maker, nullptr, 0);
		return fd;
	}();
	return made;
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
