#include "root.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include "contain.hpp"

namespace harness {
namespace {

// The options of a scratch tmpfs, with its mode.
#define SCRATCH_OPTIONS(mode) "size=16m,nr_inodes=1024,mode=" mode
static_assert(scratch_bytes == std::size_t{ 16 } << 20 && scratch_files == 1024,
    "SCRATCH_OPTIONS says the same");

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

// Writable in a read-only root, each a run's own.
const char *const scratch_folders[] = { "/tmp", "/var/tmp", "/dev/shm" };

// An instance of its own: the terminals it opens are its own, and the
// system's are out of its reach.
bool
own_terminals(const char *target)
{
	return mount("devpts", target, "devpts", MS_NOSUID | MS_NOEXEC,
		   "newinstance,ptmxmode=0666,mode=0620") == 0;
}

bool
read_only(const char *target, bool recursive)
{
	struct mount_attr attr = {};
	attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
	return mount_setattr(AT_FDCWD, target, recursive ? AT_RECURSIVE : 0,
		   &attr, sizeof attr) == 0;
}

} // namespace

// The root holds folders, links, mount points and devices, and /tmp,
// /var/tmp and /dev/shm, each bound onto itself to stay writable once the
// root is sealed: one tmpfs costs less to make and to end than four.
const char root_options[] = "size=16m,nr_inodes=1280,mode=0755";

namespace {

// Steps that make the root's folders down to path, path too.
void
folders_to(std::vector<RootStep> &steps, const std::string &root,
    const std::string &path)
{
	for (std::size_t at = 0;
	     (at = path.find('/', at + 1)) != std::string::npos;)
		steps.push_back(
		    { RootStep::folder, root + path.substr(0, at) });
	steps.push_back({ RootStep::folder, root + path });
}

// What every run's root holds alike: the system's folders, the devices
// and their links, /proc, the folders where the run's terminals and
// scratch folders go, and the installed programs covered.
void
plan_system(std::vector<RootStep> &steps, const std::string &root,
    bool own_proc, bool own_nodes)
{
	for (const char *folder : system_folders) {
		struct stat st;
		if (lstat(folder, &st) != 0)
			continue;
		if (S_ISLNK(st.st_mode)) {
			char to[256];
			ssize_t n = readlink(folder, to, sizeof to - 1);
			if (n > 0)
				steps.push_back({ RootStep::link, root + folder,
				    std::string(
					to, static_cast<std::size_t>(n)) });
		} else if (S_ISDIR(st.st_mode)) {
			folders_to(steps, root, folder);
			steps.push_back(
			    { RootStep::tree, root + folder, folder });
		}
	}
	folders_to(steps, root, "/dev");
	// Made where the kernel lets the run's root: binding each costs more.
	for (const char *device : devices) {
		const std::string path = std::string("/dev/") + device;
		struct stat st;
		if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
			continue;
		if (own_nodes)
			steps.push_back({ .kind = RootStep::node,
			    .target = root + path,
			    .device = st.st_rdev });
		else {
			steps.push_back({ RootStep::file, root + path });
			steps.push_back({ RootStep::bind, root + path, path });
		}
	}
	const std::string fds = "/proc/self/fd";
	steps.push_back({ RootStep::link, root + "/dev/fd", fds });
	steps.push_back({ RootStep::link, root + "/dev/stdin", fds + "/0" });
	steps.push_back({ RootStep::link, root + "/dev/stdout", fds + "/1" });
	steps.push_back({ RootStep::link, root + "/dev/stderr", fds + "/2" });
	folders_to(steps, root, "/dev/pts");
	steps.push_back({ RootStep::link, root + "/dev/ptmx", "pts/ptmx" });
	folders_to(steps, root, "/proc");
	if (own_proc)
		steps.push_back({ RootStep::proc, root + "/proc" });
	else
		steps.push_back({ RootStep::tree, root + "/proc", "/proc" });
	for (const char *scratch : scratch_folders)
		folders_to(steps, root, scratch);
	// The program under test is the one build the run may start: an
	// installed one is covered with an empty device.
	for (const char *folder : { "/usr/bin", "/usr/local/bin", "/bin" })
		for (const char *name : { "fork_wait", "fork_pids" }) {
			const std::string path =
			    std::string(folder) + "/" + name;
			struct stat st;
			if (lstat(path.c_str(), &st) == 0 &&
			    S_ISREG(st.st_mode))
				steps.push_back({ RootStep::bind, root + path,
				    "/dev/null" });
		}
}

} // namespace

std::vector<RootStep>
plan_root(const std::string &root, const std::string &top,
    const std::string &work, const std::vector<std::string> &visible,
    bool own_proc, bool own_nodes)
{
	std::vector<RootStep> steps = { { RootStep::root, root,
	    root_options } };
	plan_system(steps, root, own_proc, own_nodes);
	steps.push_back({ RootStep::terminals, root + "/dev/pts" });
	std::transform(std::begin(scratch_folders), std::end(scratch_folders),
	    std::back_inserter(steps), [&root](const char *scratch) {
		    return RootStep{ RootStep::scratch, root + scratch };
	    });
	// Its own folder without what is mounted in it: this root.
	folders_to(steps, root, top);
	steps.push_back({ RootStep::bind, root + top, top });
	for (const std::string &folder : visible) {
		folders_to(steps, root, folder);
		steps.push_back({ RootStep::tree, root + folder, folder });
	}
	steps.push_back(
	    { RootStep::tmpfs, root + work, SCRATCH_OPTIONS("0700") });
	steps.push_back({ RootStep::sealed, root });
	return steps;
}

std::vector<RootStep>
plan_shared_root(const std::string &root, bool own_proc, bool own_nodes)
{
	std::vector<RootStep> steps = { { RootStep::root, root,
	    root_options } };
	plan_system(steps, root, own_proc, own_nodes);
	folders_to(steps, root, "/dev/mqueue");
	steps.push_back({ RootStep::queues, root + "/dev/mqueue" });
	steps.push_back({ RootStep::sealed, root });
	return steps;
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
make_step(const RootStep &step)
{
	const char *target = step.target.c_str();
	const char *source = step.source.c_str();
	int fd;
	switch (step.kind) {
	case RootStep::tmpfs:
		return mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV,
			   source) == 0;
	case RootStep::folder:
		return mkdir(target, 0755) == 0 || errno == EEXIST;
	case RootStep::link:
		return symlink(source, target) == 0;
	case RootStep::file:
		fd = open(target, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		return fd != -1 && close(fd) == 0;
	case RootStep::bind:
		return mount(source, target, nullptr, MS_BIND, nullptr) == 0 &&
		    read_only(target, false);
	case RootStep::tree:
		return mount(source, target, nullptr, MS_BIND | MS_REC,
			   nullptr) == 0 &&
		    read_only(target, true);
	case RootStep::proc:
		return mount_proc(target);
	case RootStep::root:
		// Its devices are the run's root's own, made: no nodev.
		return mount("tmpfs", target, "tmpfs", MS_NOSUID, source) == 0;
	case RootStep::scratch:
		return (mkdir(target, 01777) == 0 || errno == EEXIST) &&
		    chmod(target, 01777) == 0 &&
		    mount(target, target, nullptr, MS_BIND, nullptr) == 0;
	case RootStep::node:
		// Whatever the umask, every process may use them.
		return mknod(target, S_IFCHR | 0666, step.device) == 0 &&
		    chmod(target, 0666) == 0;
	case RootStep::terminals:
		return own_terminals(target);
	case RootStep::queues:
		return mount("mqueue", target, "mqueue",
			   MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
	case RootStep::sealed:
		return read_only(target, false);
	}
	return false;
}

// Dropped with pivot_root, or where / is not a mount point, left above a
// chroot.
const char *
change_root(const char *root, bool chroot_allowed)
{
	if (chdir(root) != 0)
		return "chdir";
	if (syscall(SYS_pivot_root, ".", ".") == 0) {
		if (umount2(".", MNT_DETACH) != 0)
			return "umount2 the old root, after pivot_root";
	} else if (errno != EINVAL || !chroot_allowed)
		return "pivot_root";
	else if (chroot(".") != 0)
		return "chroot";
	return chdir("/") == 0 ? nullptr : "chdir / in";
}

namespace {

// Its /tmp, /var/tmp and /dev/shm: folders of one tmpfs of its own, with
// the root's bounds, mounted on /dev/shm and there covered by its own
// folder, so that the tmpfs's root is out of the run's reach. A tmpfs
// made apart and never mounted would be dropped at its close, which waits
// for the kernel's RCU grace period.
const char *
own_scratch()
{
	struct Folder {
		const char *path;
		const char *in_tmpfs;
	};
	static const Folder folders[] = { { "/tmp", "/dev/shm/tmp" },
		{ "/var/tmp", "/dev/shm/var-tmp" },
		{ "/dev/shm", "/dev/shm/shm" } };
	if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV,
		root_options) != 0)
		return "mount tmpfs on /dev/shm, the scratch folders'";
	for (const Folder &folder : folders)
		if (mkdir(folder.in_tmpfs, 01777) != 0 ||
		    chmod(folder.in_tmpfs, 01777) != 0)
			return "mkdir, a scratch folder";
	// /dev/shm last: it covers the others' sources.
	for (const Folder &folder : folders)
		if (mount(folder.in_tmpfs, folder.path, nullptr, MS_BIND,
			nullptr) != 0)
			return "bind a scratch folder";
	return nullptr;
}

// The folders down to path, in the run's scratch folders, where the
// program's copy is mounted.
bool
folders_to(const char *path)
{
	char prefix[PATH_MAX];
	std::size_t n = std::strlen(path);
	if (n >= sizeof prefix)
		return false;
	for (std::size_t at = 1; at <= n; ++at)
		if (path[at] == '/' || path[at] == '\0') {
			std::memcpy(prefix, path, at);
			prefix[at] = '\0';
			if (mkdir(prefix, 0755) != 0 && errno != EEXIST)
				return false;
		}
	return true;
}

} // namespace

const char *
enter_shared_root(int shared, const RunFolders &run)
{
	const char *top = run.top;
	const char *work = run.work;
	// Taken from the system's tree before leaving it: a mount of another
	// namespace cannot be copied. Private, or what is mounted on it
	// would reach the system's tree through the copy's peers.
	const int copy =
	    open_tree(AT_FDCWD, top, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
	if (copy == -1)
		return "open_tree the run's folder";
	struct mount_attr attr = {};
	attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
	attr.propagation = MS_PRIVATE;
	if (mount_setattr(copy, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
		const int error = errno;
		close(copy);
		errno = error;
		return "mount_setattr the run's folder private, read-only";
	}
	const char *failed = nullptr;
	// The shared namespace's root becomes the run's, with nothing of the
	// system's tree above it; a copy of it becomes the run's own.
	if (setns(shared, CLONE_NEWNS) != 0)
		failed = "setns(CLONE_NEWNS), the shared root";
	else if (unshare(CLONE_NEWNS) != 0)
		failed = "unshare(CLONE_NEWNS), a copy of the shared root";
	else if (const char *scratch = own_scratch())
		failed = scratch;
	else if (!own_terminals("/dev/pts"))
		failed = "mount devpts on /dev/pts";
	else if (!folders_to(top))
		failed = "mkdir, the folders of the run's folder";
	else if (move_mount(copy, "", AT_FDCWD, top, MOVE_MOUNT_F_EMPTY_PATH) !=
	    0)
		failed = "move_mount the run's folder";
	else if (mount("tmpfs", work, "tmpfs", MS_NOSUID | MS_NODEV,
		     SCRATCH_OPTIONS("0700")) != 0)
		failed = "mount tmpfs on the work folder";
	else if (chdir("/") != 0)
		failed = "chdir /";
	const int error = errno;
	close(copy);
	errno = error;
	return failed;
}

std::string
describe(const RootStep &step)
{
	const std::string &target = step.target;
	switch (step.kind) {
	case RootStep::tmpfs:
	case RootStep::root:
		return "mount tmpfs on " + target;
	case RootStep::folder:
		return "mkdir " + target;
	case RootStep::link:
		return "symlink " + target + " -> " + step.source;
	case RootStep::file:
		return "create " + target;
	case RootStep::bind:
		return "bind " + step.source + " on " + target + " read-only";
	case RootStep::tree:
		return "bind " + step.source + " on " + target +
		    " read-only, submounts and all";
	case RootStep::proc:
		return "mount proc on " + target;
	case RootStep::terminals:
		return "mount devpts on " + target;
	case RootStep::scratch:
		return "bind " + target + " onto itself, writable";
	case RootStep::node:
		return "mknod " + target;
	case RootStep::queues:
		return "mount mqueue on " + target;
	case RootStep::sealed:
		return "remount " + target + " read-only";
	}
	return "a step of the root's on " + target;
}

} // namespace harness
