#include "folder.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "check.hpp"

namespace harness {

Folder::Folder(const std::string &program)
{
	// In memory where the system has a tmpfs for all: a folder on a disk
	// takes longer to make and remove than the rest of a run.
	// Named for the process that makes it, so that one a killed maker
	// left is told from a living one's (keeper.hpp).
	const std::string name =
	    "/fork-demos-run-" + std::to_string(getpid()) + "-XXXXXX";
	std::string in_memory = "/dev/shm" + name;
	std::string on_disk = "/tmp" + name;
	char *made = mkdtemp(in_memory.data());
	if (made == nullptr && (made = mkdtemp(on_disk.data())) == nullptr)
		fail("mkdtemp " + on_disk);
	top_ = made;
	try {
		// The build tree may be out of the run's reach, and the copy is
		// the run's alone: a run of another uid is let in by its group
		// as it starts (start.cpp: own_root).
		check(chmod(made, 0700), "chmod " + top_);
		program_ = top_ + "/" +
		    std::filesystem::path(program).filename().string();
		std::error_code error;
		// A folder is no file to copy, whatever the library says.
		if (std::filesystem::is_directory(program))
			error = std::make_error_code(std::errc::is_a_directory);
		else
			std::filesystem::copy_file(program, program_, error);
		if (error)
			throw std::system_error(
			    error, "copy_file " + program + " to " + program_);
		// Any uid may read and run it, if it could be run at all: the
		// exec says so where it could not.
		struct stat st;
		check(stat(program_.c_str(), &st), "stat " + program_);
		const mode_t mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
		check(chmod(program_.c_str(), mode), "chmod " + program_);
		work_ = top_ + "/work";
		check(mkdir(work_.c_str(), 0700), "mkdir " + work_);
		root_ = top_ + "/root";
		check(mkdir(root_.c_str(), 0755), "mkdir " + root_);
	} catch (...) {
		std::filesystem::remove_all(top_);
		throw;
	}
}

Folder::~Folder()
{
	if (!top_.empty()) {
		std::error_code ignored;
		std::filesystem::remove_all(top_, ignored);
	}
}

std::string
Folder::remove()
{
	// As it was made, in four calls; a walk of the whole tree only where
	// the run left something in it (a work folder of the system's).
	if (unlink(program_.c_str()) == 0 && rmdir(work_.c_str()) == 0 &&
	    rmdir(root_.c_str()) == 0 && rmdir(top_.c_str()) == 0) {
		top_.clear();
		return "";
	}
	std::error_code error;
	std::filesystem::remove_all(top_, error);
	if (error)
		return "removing " + top_ + ": " + error.message();
	top_.clear();
	return "";
}

} // namespace harness
