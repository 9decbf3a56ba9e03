#include "memory.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace harness {
namespace {

// A setting of the group's: its file, and what to write in it.
struct Setting {
	std::string path;
	std::string value;
};

bool
put(const Setting &setting)
{
	std::ofstream file(setting.path);
	return static_cast<bool>(file << setting.value << std::flush);
}

// Where the caller's own group is, in the hierarchy that has the memory
// controller: cgroup v2's, unless v1 mounts the controller apart.
std::optional<std::string>
own_group()
{
	std::ifstream self("/proc/self/cgroup");
	std::optional<std::string> unified;
	for (std::string line; std::getline(self, line);) {
		std::istringstream fields(line);
		std::string id;
		std::string controllers;
		std::string path;
		std::getline(fields, id, ':');
		std::getline(fields, controllers, ':');
		std::getline(fields, path);
		if (controllers == "memory")
			return "/sys/fs/cgroup/memory" + path;
		if (id == "0" && controllers.empty())
			unified = path;
	}
	if (!unified)
		return std::nullopt;
	// The v2 mount: /sys/fs/cgroup itself, or unified beside v1's.
	for (const char *mount :
	    { "/sys/fs/cgroup", "/sys/fs/cgroup/unified" }) {
		std::ifstream controllers(
		    std::string(mount) + *unified + "/cgroup.controllers");
		std::string word;
		while (controllers >> word)
			if (word == "memory")
				return std::string(mount) + *unified;
	}
	return std::nullopt;
}

// A group's name: its process's pid, and its pid namespace, since the
// processes of another (a container's, sharing this hierarchy) have pids
// of their own, and a pid that /proc does not show here may be alive there.
std::string
group_prefix()
{
	struct stat pids;
	return "fork-demos-" +
	    (stat("/proc/self/ns/pid", &pids) == 0
		    ? std::to_string(pids.st_ino) + "-"
		    : std::string());
}

// The groups of processes of this pid namespace that were killed before
// they could remove theirs: a group with a process in it stays, as rmdir
// refuses it.
void
remove_stale_groups(const std::string &parent)
{
	const std::string prefix = group_prefix();
	std::error_code ignored;
	for (const auto &entry :
	    std::filesystem::directory_iterator(parent, ignored)) {
		const std::string name = entry.path().filename();
		if (name.rfind(prefix, 0) != 0)
			continue;
		const std::string pid = name.substr(prefix.size());
		if (!pid.empty() &&
		    pid.find_first_not_of("0123456789") == std::string::npos &&
		    access(("/proc/" + pid).c_str(), F_OK) != 0)
			rmdir(entry.path().c_str());
	}
}

} // namespace

MemoryGroup::MemoryGroup()
{
	std::optional<std::string> parent = own_group();
	if (!parent)
		return;
	remove_stale_groups(*parent);
	const std::string made =
	    *parent + "/" + group_prefix() + std::to_string(getpid());
	// One of an earlier process of this pid's, empty, goes first.
	if (mkdir(made.c_str(), 0755) != 0 &&
	    (errno != EEXIST || rmdir(made.c_str()) != 0 ||
		mkdir(made.c_str(), 0755) != 0))
		return;
	const std::string bound = std::to_string(memory_bound);
	// v2: its memory, and no swap; v1: memory, and with swap.
	const bool limited = access((made + "/memory.max").c_str(), F_OK) == 0
	    ? put({ made + "/memory.max", bound }) &&
		(access((made + "/memory.swap.max").c_str(), F_OK) != 0 ||
		    put({ made + "/memory.swap.max", "0" }))
	    : put({ made + "/memory.limit_in_bytes", bound }) &&
		(access((made + "/memory.memsw.limit_in_bytes").c_str(),
		     F_OK) != 0 ||
		    put({ made + "/memory.memsw.limit_in_bytes", bound }));
	procs_ = limited
	    ? open((made + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC)
	    : -1;
	if (procs_ == -1)
		rmdir(made.c_str());
	else
		path_ = made;
}

MemoryGroup::~MemoryGroup()
{
	// A forked child's copy leaves its parent's group alone, and the
	// descriptor, which the child may since have closed.
	if (procs_ == -1 || getpid() != owner_)
		return;
	close(procs_);
	// Its runs are over by now; were one not, it stays.
	rmdir(path_.c_str());
}

void
remove_dead_memory_groups()
{
	if (std::optional<std::string> parent = own_group())
		remove_stale_groups(*parent);
}

} // namespace harness
