#include "place.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "contain.hpp"
#include "forks.hpp"
#include "namespaces.hpp"
#include "root.hpp"
#include "terminal.hpp"

namespace harness {
namespace {

// Whether root may give a run an id of its own: CAP_SETUID, in whatever
// user namespace it is root.
bool
ids_allowed()
{
	if (geteuid() != 0)
		return false;
	pid_t child = fork();
	if (child == 0) {
		const uid_t id = run_id(getpid());
		_exit(syscall(SYS_setresuid, id, id, id) == 0 ? 0 : 1);
	}
	int status = 1;
	return child > 0 && waitpid(child, &status, 0) == child && status == 0;
}

// What entering the namespaces the way how says gives here, probed in a
// child: whether it worked, and then whether the IPC limits, a /proc of
// its own and devices of its own can be had.
struct Probe {
	bool entered = false;
	bool ipc_limits = false;
	bool own_proc = false;
	bool own_nodes = false;
};

Probe
probe(Namespaces how, int proc)
{
	const std::string users = user_map();
	const std::string groups = group_map();
	const bool own_id = geteuid() == 0;
	enum { entered = 1, limited = 2, procfs = 4, nodes = 8 };
	pid_t child = fork();
	if (child == 0) {
		if (enter_namespaces(how, own_id, users.c_str(), groups.c_str(),
			-1) != nullptr ||
		    mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV,
			root_options) != 0)
			_exit(0);
		int found = entered;
		if (own_id && set_ipc_limits(proc) == nullptr)
			found |= limited;
		// CAP_MKNOD, which root lacks in a container's user namespace.
		if (mknod("/tmp/null", S_IFCHR | 0666, makedev(1, 3)) == 0)
			found |= nodes;
		if (mount_proc("/tmp"))
			found |= procfs;
		_exit(found);
	}
	int status = 0;
	if (child == -1 || waitpid(child, &status, 0) != child ||
	    !WIFEXITED(status))
		return {};
	const int found = WEXITSTATUS(status);
	return { .entered = (found & entered) != 0,
		.ipc_limits = (found & limited) != 0,
		.own_proc = (found & procfs) != 0,
		.own_nodes = (found & nodes) != 0 };
}

} // namespace

Place
probe_place(const Terminals &terminals, int proc)
{
	Place found;
	found.terminals_missing = terminals.missing();
	found.own_ids = ids_allowed();
	found.forks_traced = tracing_allowed();
	std::vector<Namespaces> ways = { Namespaces::through_user };
	if (geteuid() == 0)
		ways.insert(ways.begin(), Namespaces::direct);
	for (Namespaces way : ways) {
		Probe p = probe(way, proc);
		if (!p.entered)
			continue;
		found.namespaces = way;
		found.ipc_limits = p.ipc_limits;
		found.own_proc = p.own_proc;
		found.own_nodes = p.own_nodes;
		break;
	}
	return found;
}

namespace {

// Whether this process is in a chroot: its / is not its mount
// namespace's, which is why the kernel refuses it a user namespace. A
// user may not look at pid 1's root: a chroot whose / is a folder shows
// no mount at /.
bool
in_chroot()
{
	struct stat own;
	struct stat first;
	if (stat("/", &own) == 0 && stat("/proc/1/root/.", &first) == 0)
		return own.st_dev != first.st_dev || own.st_ino != first.st_ino;
	std::ifstream mounts("/proc/self/mountinfo");
	std::string line;
	while (std::getline(mounts, line)) {
		std::istringstream fields(line);
		// The fifth field is the mount point.
		std::string field;
		for (int i = 0; i < 5 && fields >> field; ++i) {
		}
		if (field == "/")
			return false;
	}
	return true;
}

std::string
setting(const char *path)
{
	std::ifstream file(path);
	std::string value;
	file >> value;
	return value;
}

// A field of /proc/self/status, such as "Seccomp:".
std::string
status_field(const std::string &name)
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind(name, 0) == 0) {
			std::istringstream fields(line.substr(name.size()));
			std::string value;
			fields >> value;
			return value;
		}
	return "";
}

// What refused the namespaces, in a few words.
std::string
namespaces_refused()
{
	std::string why;
	if (geteuid() == 0)
		why = "CAP_SYS_ADMIN missing, and ";
	if (setting("/proc/sys/user/max_user_namespaces") == "0")
		return why +
		    "user namespaces refused by the setting "
		    "user.max_user_namespaces=0";
	if (geteuid() != 0 &&
	    setting("/proc/sys/kernel/unprivileged_userns_clone") == "0")
		return why +
		    "user namespaces refused by the setting "
		    "kernel.unprivileged_userns_clone=0";
	if (geteuid() != 0 &&
	    setting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") ==
		"1")
		return why +
		    "user namespaces refused by the setting "
		    "kernel.apparmor_restrict_unprivileged_userns=1";
	if (in_chroot())
		return why + "user namespaces refused in a chroot";
	// With no setting and no filter of its own to refuse them, a user
	// is refused them in a chroot whose / is a mount point.
	if (geteuid() != 0 && status_field("Seccomp:") == "0")
		return why + "user namespaces refused, in a chroot it seems";
	return why +
	    "user namespaces refused by the container or a "
	    "system call filter";
}

// Within 80 columns, at spaces, the lines after the first indented.
std::string
wrapped(const std::string &text)
{
	constexpr std::size_t width = 80;
	const std::string indent = "    ";
	std::istringstream words(text);
	std::string out;
	std::string line;
	std::string word;
	while (words >> word) {
		if (!line.empty() && line.size() + 1 + word.size() > width) {
			out += line + "\n";
			line = indent;
		}
		line += (line.empty() || line == indent ? "" : " ") + word;
	}
	return out + line;
}

} // namespace

std::string
containment_line(const Place &p, bool memory_bounded)
{
	std::vector<std::string> lacks;
	if (!p.own_ids)
		lacks.push_back("no uid of its own (not root): each run has "
				"the user's, and its signals reach the "
				"user's processes");
	if (p.namespaces == Namespaces::none)
		lacks.push_back("no mount, IPC or network namespace (" +
		    namespaces_refused() +
		    "): each run sees the system's files, IPC and network");
	else {
		if (!p.own_proc)
			lacks.push_back(
			    "no /proc of its own (the system's pid namespace "
			    "is not this user namespace's): each run sees "
			    "every process");
		if (!p.ipc_limits)
			lacks.push_back("the system's IPC limits (only root "
					"sets them)");
	}
	if (!memory_bounded)
		lacks.push_back(
		    access("/sys/fs/cgroup/cgroup.controllers", F_OK) != 0
			? "no memory cgroup (no cgroup2 file system at "
			  "/sys/fs/cgroup here): memory is bounded per "
			  "process"
			: "no memory cgroup to make (the system's or its "
			  "delegation refuses): memory is bounded per "
			  "process");
	if (!p.forks_traced)
		lacks.push_back("its children unknown (ptrace refused): the "
				"cases that check a child's pid skip");
	if (!p.terminals_missing.empty())
		lacks.push_back("no terminals (" + p.terminals_missing +
		    "): the cases on a terminal skip");
	if (lacks.empty())
		return "";
	lacks.push_back(p.own_ids
		? "each run keeps its own uid, session and "
		  "limits"
		: "each run keeps its own session and limits");
	std::string line = "containment:";
	for (std::size_t i = 0; i < lacks.size(); ++i)
		line += (i == 0 ? " " : "; ") + lacks[i];
	return wrapped(line);
}

} // namespace harness
