/*
 * Makes uniquely named folders in /tmp with the maker's pid in each name, so that a later sweep
 * can tell those whose process is gone from those still in use.
 */
#include "scratch.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

Scratch::Scratch(const std::string &name, mode_t mode)
{
	std::string made =
	    "/tmp/" + name + "-" + std::to_string(getpid()) + "-XXXXXX";
	if (mkdtemp(made.data()) == nullptr)
		throw std::system_error(
		    errno, std::generic_category(), "mkdtemp " + made);
	path_ = made;
	// mkdtemp makes the folder 0700, and chmod, unlike mkdir, sets the mode whatever the umask.
	if (chmod(made.c_str(), mode) != 0)
		throw std::system_error(
		    errno, std::generic_category(), "chmod " + made);
}

Scratch::~Scratch()
{
	std::error_code ignored;
	fs::remove_all(path_, ignored);
}

void
remove_stale_scratch()
{
	std::error_code ignored;
	for (const auto &entry : fs::directory_iterator("/tmp", ignored)) {
		const std::string name = entry.path().filename();
		if (name.rfind("fork-demos-", 0) != 0 &&
		    name.rfind("fork demos ", 0) != 0)
			continue;
		// <name>-<pid>-XXXXXX
		if (name.size() < 8 || name[name.size() - 7] != '-')
			continue;
		// From fork-demos-shared-412-Ab3dE9 the last 7 characters go, and what follows the last
		// dash left is 412.
		const std::string rest = name.substr(0, name.size() - 7);
		const std::string pid = rest.substr(rest.find_last_of('-') + 1);
		struct stat st;
		// lstat does not follow a symbolic link, so a link fails S_ISDIR and stays.
		if (pid.empty() ||
		    pid.find_first_not_of("0123456789") != std::string::npos ||
		    lstat(entry.path().c_str(), &st) != 0 ||
		    st.st_uid != geteuid() || !S_ISDIR(st.st_mode) ||
		    access(("/proc/" + pid).c_str(), F_OK) == 0)
			continue;
		fs::remove_all(entry.path(), ignored);
	}
}
