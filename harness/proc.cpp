#include "proc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace harness {

namespace {

// A file of /proc whole, read at once: the kernel makes it as it is read.
std::optional<std::string>
read_proc(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return std::nullopt;
	std::string text;
	char buffer[4096];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	close(fd);
	return text;
}

} // namespace

std::optional<Status>
status_of(pid_t pid)
{
	std::optional<std::string> text =
	    read_proc("/proc/" + std::to_string(pid) + "/status");
	if (!text)
		return std::nullopt;
	Status status;
	int found = 0;
	std::istringstream lines(*text);
	for (std::string line; found < 6 && std::getline(lines, line);) {
		std::istringstream fields(line);
		std::string key;
		fields >> key;
		// A name is any bytes, blanks too, to the end of the line.
		if (key == "Name:")
			status.name = line.substr(std::min(
			    line.size(), std::string_view("Name:\t").size()));
		else if (key == "State:")
			fields >> status.state;
		else if (key == "Tgid:")
			fields >> status.group;
		else if (key == "PPid:")
			fields >> status.parent;
		else if (key == "Uid:")
			fields >> status.user;
		else if (key == "Threads:")
			fields >> status.threads;
		else
			continue;
		if (!fields)
			return std::nullopt;
		++found;
	}
	if (found != 6)
		return std::nullopt;
	return status;
}

// Every child of pid, ended or not: each thread's, as /proc lists them, or
// found among all processes where the kernel keeps no such list.
std::vector<pid_t>
all_children_of(pid_t pid)
{
	std::vector<pid_t> found;
	const std::filesystem::path tasks =
	    "/proc/" + std::to_string(pid) + "/task";
	std::error_code gone;
	bool listed = false;
	for (const auto &task :
	    std::filesystem::directory_iterator(tasks, gone)) {
		std::optional<std::string> list =
		    read_proc(task.path() / "children");
		if (!list)
			break;
		listed = true;
		std::istringstream children(*list);
		for (pid_t child; children >> child;)
			found.push_back(child);
	}
	if (!gone && !listed)
		for (const auto &entry :
		    std::filesystem::directory_iterator("/proc")) {
			const std::string name = entry.path().filename();
			if (name.find_first_not_of("0123456789") ==
			    std::string::npos) {
				std::optional<Status> status =
				    status_of(std::stoi(name));
				if (status && status->parent == pid)
					found.push_back(std::stoi(name));
			}
		}
	return found;
}

std::vector<pid_t>
children_of(pid_t ppid)
{
	std::vector<pid_t> live = all_children_of(ppid);
	std::erase_if(live, [](pid_t pid) {
		std::optional<Status> status = status_of(pid);
		return !status || status->state == 'Z';
	});
	return live;
}

bool
exiting(pid_t pid)
{
	// The kernel's PF_EXITING, in the ninth field of stat.
	constexpr unsigned long pf_exiting = 0x4;
	const std::filesystem::path tasks =
	    "/proc/" + std::to_string(pid) + "/task";
	std::error_code gone;
	bool any = false;
	for (const auto &task :
	    std::filesystem::directory_iterator(tasks, gone)) {
		std::optional<std::string> stat =
		    read_proc(task.path() / "stat");
		if (!stat)
			return false;
		// The name, in parentheses, may hold spaces and parentheses.
		std::istringstream fields(stat->substr(stat->rfind(')') + 1));
		std::string field;
		for (int n = 3; n < 9 && fields >> field; ++n) {
		}
		unsigned long flags = 0;
		if (!(fields >> flags) || (flags & pf_exiting) == 0)
			return false;
		any = true;
	}
	return any;
}

} // namespace harness
