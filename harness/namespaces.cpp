#include "namespaces.hpp"

#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "root.hpp"

namespace harness {
namespace {

// A System V and POSIX IPC namespace starts with the system's defaults,
// which let one run hold gigabytes; these keep it to a few MiB.
const Setting ipc_limits[] = {
	{ "/proc/sys/kernel/shmmax", "16777216" },
	{ "/proc/sys/kernel/shmall", "4096" }, // pages: 16 MiB in all
	{ "/proc/sys/kernel/shmmni", "16" },
	{ "/proc/sys/kernel/msgmni", "16" },
	{ "/proc/sys/kernel/sem", "250 1024 32 16" },
	{ "/proc/sys/fs/mqueue/queues_max", "16" },
};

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
const char *
enter_user_namespace(bool own_id, const char *users, const char *groups)
{
	if (!own_id) {
		if (unshare(CLONE_NEWUSER) != 0)
			return "unshare(CLONE_NEWUSER)";
		if (!write_setting({ "/proc/self/setgroups", "deny" }))
			return "write /proc/self/setgroups";
		if (!write_setting({ "/proc/self/uid_map", users }))
			return "write /proc/self/uid_map";
		if (!write_setting({ "/proc/self/gid_map", groups }))
			return "write /proc/self/gid_map";
		return nullptr;
	}
	int entered[2];
	if (pipe2(entered, O_CLOEXEC) != 0)
		return "pipe2, for the id maps' helper";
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
	const int error = errno;
	const bool told = unshared && write(entered[1], "x", 1) == 1;
	close(entered[1]);
	int status = 1;
	const bool mapped = mapper > 0 &&
	    waitpid(mapper, &status, 0) == mapper && told && status == 0;
	if (mapper <= 0)
		return "clone, the id maps' helper";
	if (!unshared) {
		errno = error;
		return "unshare(CLONE_NEWUSER)";
	}
	if (!mapped) {
		// The helper's own errno stays its own.
		errno = EPERM;
		return "write /proc/<pid>/uid_map and gid_map, from the helper";
	}
	return nullptr;
}

// In a chroot, / is a folder of a mount out of the run's reach, whose
// propagation may carry the run's mounts to the system's: a private copy of
// the tree, laid over /proc, a mount of its own made private first,
// becomes the root instead.
const char *
reroot()
{
	int tree = open_tree(
	    AT_FDCWD, "/", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
	if (tree == -1)
		return "open_tree / (OPEN_TREE_CLONE)";
	struct mount_attr attr = {};
	attr.propagation = MS_PRIVATE;
	const char *failed = nullptr;
	if (mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr,
		sizeof attr) != 0)
		failed = "mount_setattr / private, a copy";
	else if (mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE,
		     nullptr) != 0)
		failed = "mount /proc private";
	else if (move_mount(
		     tree, "", AT_FDCWD, "/proc", MOVE_MOUNT_F_EMPTY_PATH) != 0)
		failed = "move_mount the copy of / onto /proc";
	else if (fchdir(tree) != 0 || chroot(".") != 0 || chdir("/") != 0)
		failed = "chroot into the copy of /";
	const int error = errno;
	close(tree);
	errno = error;
	return failed;
}

// Whether a run enters the mount namespace open at fd as each run will,
// with folder as its own, and has the root made as its root, told by its
// device and inode: the runs of a container whose mounts are locked may
// not copy their folders.
bool
is_root_of(int fd, const std::string &folder, const struct stat &made)
{
	pid_t checker = fork();
	if (checker == 0) {
		struct stat root {};
		_exit(enter_shared_root(fd,
			  { .top = folder.c_str(), .work = folder.c_str() }) ==
				nullptr &&
			    stat("/", &root) == 0 &&
			    root.st_dev == made.st_dev &&
			    root.st_ino == made.st_ino
			? 0
			: 1);
	}
	int status = 1;
	return checker > 0 && waitpid(checker, &status, 0) == checker &&
	    status == 0;
}

} // namespace

bool
write_setting(const Setting &setting, int folder)
{
	int fd = openat(folder, setting.path, O_WRONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	auto size = static_cast<ssize_t>(std::strlen(setting.value));
	bool written =
	    write(fd, setting.value, static_cast<std::size_t>(size)) == size;
	close(fd);
	return written;
}

const char *
enter_namespaces(Namespaces how, bool own_id, const char *users,
    const char *groups, int network, bool own_mounts, int ipc)
{
	// Copied into a user namespace, the system's mounts become the
	// run's slaves: nothing mounted in it propagates out.
	if (how == Namespaces::through_user)
		if (const char *failed =
			enter_user_namespace(own_id, users, groups))
			return failed;
	if (network != -1 && setns(network, CLONE_NEWNET) != 0)
		return "setns(CLONE_NEWNET), the shared empty network";
	if (ipc != -1 && setns(ipc, CLONE_NEWIPC) != 0)
		return "setns(CLONE_NEWIPC), the shared IPC";
	if (!own_mounts)
		return unshare((ipc == -1 ? CLONE_NEWIPC : 0) |
			   (network == -1 ? CLONE_NEWNET : 0)) == 0
		    ? nullptr
		    : "unshare(CLONE_NEWIPC), the shared root's run";
	if (unshare(CLONE_NEWNS | CLONE_NEWIPC |
		(network == -1 ? CLONE_NEWNET : 0)) != 0)
		return network == -1
		    ? "unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET)"
		    : "unshare(CLONE_NEWNS | CLONE_NEWIPC)";
	if (how == Namespaces::through_user ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
		return nullptr;
	// EINVAL: / is not a mount point.
	if (errno != EINVAL)
		return "mount / private";
	if (const char *failed = reroot())
		return failed;
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return "mount / private, in the copy";
	return nullptr;
}

Descriptor
open_own_proc()
{
	Descriptor proc;
	const int fs = fsopen("proc", FSOPEN_CLOEXEC);
	if (fs != -1) {
		if (fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
			proc.reset(fsmount(fs, FSMOUNT_CLOEXEC,
			    MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV |
				MOUNT_ATTR_NOEXEC));
		close(fs);
	}
	if (!proc.open())
		proc.reset(open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
	return proc;
}

const char *
set_ipc_limits(int proc)
{
	constexpr std::size_t under_proc = sizeof "/proc/" - 1;
	// A plain loop: this runs between vfork and exec.
	for (const Setting &setting : ipc_limits) {
		const Setting relative = { setting.path + under_proc,
			setting.value };
		// cppcheck-suppress useStlAlgorithm
		if (!write_setting(relative, proc))
			return setting.path;
	}
	return nullptr;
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

int
make_empty_network()
{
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
		fd =
		    open(("/proc/" + std::to_string(maker) + "/ns/net").c_str(),
			O_RDONLY | O_CLOEXEC);
	close(entered[0]);
	close(held[1]);
	if (maker > 0)
		waitpid(maker, nullptr, 0);
	return fd;
}

} // namespace harness

namespace harness {

SharedRoot
make_shared_root(
    int network, bool own_proc, bool own_nodes, bool ipc_limits, int proc)
{
	// Named as a run's folder, so that one a killed maker left goes with
	// the next runner (keeper.hpp); empty once the root is made.
	std::string folder =
	    "/dev/shm/fork-demos-run-" + std::to_string(getpid()) + "-XXXXXX";
	if (mkdtemp(folder.data()) == nullptr)
		return {};
	const std::vector<RootStep> steps =
	    plan_shared_root(folder, own_proc, own_nodes);
	int entered[2];
	int held[2];
	if (pipe2(entered, O_CLOEXEC) != 0) {
		rmdir(folder.c_str());
		return {};
	}
	if (pipe2(held, O_CLOEXEC) != 0) {
		close(entered[0]);
		close(entered[1]);
		rmdir(folder.c_str());
		return {};
	}
	// Its namespace is open here while it waits in it; it tells which
	// root it made.
	pid_t maker = fork();
	if (maker == 0) {
		char byte;
		close(entered[0]);
		close(held[1]);
		bool made = enter_namespaces(Namespaces::direct, false, "", "",
				network) == nullptr &&
		    (!ipc_limits || set_ipc_limits(proc) == nullptr);
		for (const RootStep &step : steps)
			made = made && make_step(step);
		struct stat root {};
		_exit(made && change_root(folder.c_str(), false) == nullptr &&
			    stat("/", &root) == 0 &&
			    write(entered[1], &root, sizeof root) ==
				sizeof root &&
			    read(held[0], &byte, 1) >= 0
			? 0
			: 1);
	}
	close(entered[1]);
	close(held[0]);
	SharedRoot shared;
	struct stat made {};
	if (maker > 0 && read(entered[0], &made, sizeof made) == sizeof made) {
		const std::string ns =
		    "/proc/" + std::to_string(maker) + "/ns/";
		shared.mounts.reset(
		    open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
		shared.ipc.reset(
		    open((ns + "ipc").c_str(), O_RDONLY | O_CLOEXEC));
		shared.queues.reset(
		    open(("/proc/" + std::to_string(maker) + "/root/dev/mqueue")
			     .c_str(),
			O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		shared.own_ipc.reset(
		    open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC));
	}
	close(entered[0]);
	close(held[1]);
	if (maker > 0)
		waitpid(maker, nullptr, 0);
	// A process that enters a namespace has its root at the namespace's
	// root: that must be the root made, not a tree that a chroot
	// (enter_namespaces: reroot) left above it.
	const bool usable = shared.mounts.open() && shared.ipc.open() &&
	    shared.queues.open() && shared.own_ipc.open() &&
	    is_root_of(shared.mounts.get(), folder, made);
	rmdir(folder.c_str());
	if (!usable)
		return {};
	shared.maker = getpid();
	return shared;
}

namespace {

// Every System V object of the caller's IPC namespace.
bool
remove_system_v()
{
	// The kernel's highest index in use, then each in turn; the objects
	// of a run that ended whole are attached to no process.
	struct shm_info shm {};
	const int shm_last =
	    shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds *>(&shm));
	for (int index = 0; index <= shm_last; ++index) {
		struct shmid_ds ds {};
		const int id = shmctl(index, SHM_STAT_ANY, &ds);
		if (id != -1 && shmctl(id, IPC_RMID, nullptr) != 0)
			return false;
	}
	struct seminfo sem {};
	const int sem_last = semctl(0, 0, SEM_INFO, &sem);
	for (int index = 0; index <= sem_last; ++index) {
		struct semid_ds ds {};
		const int id = semctl(index, 0, SEM_STAT_ANY, &ds);
		if (id != -1 && semctl(id, 0, IPC_RMID) != 0)
			return false;
	}
	struct msginfo msg {};
	const int msg_last =
	    msgctl(0, MSG_INFO, reinterpret_cast<struct msqid_ds *>(&msg));
	for (int index = 0; index <= msg_last; ++index) {
		struct msqid_ds ds {};
		const int id = msgctl(index, MSG_STAT_ANY, &ds);
		if (id != -1 && msgctl(id, IPC_RMID, nullptr) != 0)
			return false;
	}
	return true;
}

} // namespace

void
empty_ipc(const SharedRoot &shared)
{
	// The objects hold their makers' credentials, and so the run's
	// keyring: they go with the run, not with the next. Only this thread
	// enters the namespace, and comes back before anything else.
	check(setns(shared.ipc.get(), CLONE_NEWIPC),
	    "setns(CLONE_NEWIPC), the shared IPC");
	const bool removed = remove_system_v();
	const int error = errno;
	check(setns(shared.own_ipc.get(), CLONE_NEWIPC),
	    "setns(CLONE_NEWIPC), back from the shared IPC");
	errno = error;
	if (!removed)
		fail("IPC_RMID, what a run left in the shared IPC");
	check(static_cast<int>(lseek(shared.queues.get(), 0, SEEK_SET)),
	    "lseek, the shared message queues");
	alignas(dirent64) char entries[1024];
	long n;
	while ((n = syscall(SYS_getdents64, shared.queues.get(), entries,
		    sizeof entries)) > 0)
		for (long at = 0; at < n;) {
			const auto *entry =
			    reinterpret_cast<const dirent64 *>(entries + at);
			at += entry->d_reclen;
			const std::string name = entry->d_name;
			if (name != "." && name != "..")
				check(unlinkat(
					  shared.queues.get(), name.c_str(), 0),
				    "unlink the message queue " + name);
		}
	if (n < 0)
		fail("getdents64, the shared message queues");
}

} // namespace harness
