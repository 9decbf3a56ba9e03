#include "folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace harness {
namespace {

void
check(int result, const std::string &what)
{
	if (result == -1)
		throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

Folder::Folder(const std::string &program)
{
	// In memory where the system has a tmpfs for all: a folder on a disk
	// takes longer to make and remove than the rest of a run.
	char in_memory[] = "/dev/shm/fork-demos-run-XXXXXX";
	char on_disk[] = "/tmp/fork-demos-run-XXXXXX";
	char *made = mkdtemp(in_memory);
	if (made == nullptr && (made = mkdtemp(on_disk)) == nullptr)
		check(-1, "mkdtemp");
	top_ = made;
	try {
		// The build tree may be out of the run's reach.
		check(chmod(made, 0755), "chmod");
		program_ = top_ + "/" +
		    std::filesystem::path(program).filename().string();
		std::filesystem::copy_file(program, program_);
		check(chmod(program_.c_str(), 0755), "chmod");
		work_ = top_ + "/work";
		check(mkdir(work_.c_str(), 0700), "mkdir");
		root_ = top_ + "/root";
		check(mkdir(root_.c_str(), 0755), "mkdir");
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
	std::error_code error;
	std::filesystem::remove_all(top_, error);
	if (error)
		return "removing " + top_ + ": " + error.message();
	top_.clear();
	return "";
}

} // namespace harness
