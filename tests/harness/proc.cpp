#include "proc.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace harness {

std::optional<Status>
status_of(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/status");
	Status status;
	int found = 0;
	for (std::string line; found < 4 && std::getline(file, line);) {
		std::istringstream fields(line);
		std::string key;
		fields >> key;
		// A name is any bytes, blanks too, to the end of the line.
		if (key == "Name:")
			status.name = line.substr(std::min(line.size(),
			    std::string_view("Name:\t").size()));
		else if (key == "State:")
			fields >> status.state;
		else if (key == "PPid:")
			fields >> status.parent;
		else if (key == "Uid:")
			fields >> status.user;
		else
			continue;
		if (!fields)
			return std::nullopt;
		++found;
	}
	if (found != 4)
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
	for (const auto &task :
	    std::filesystem::directory_iterator(tasks, gone)) {
		std::ifstream list(task.path() / "children");
		if (!list.is_open())
			break;
		for (pid_t child; list >> child;)
			found.push_back(child);
	}
	if (!gone && found.empty() &&
	    !std::filesystem::exists(tasks / std::to_string(pid) / "children"))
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

} // namespace harness
