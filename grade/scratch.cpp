#include "scratch.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Not the name of the folders of graders that took no lock, which this
// one would take for left.
constexpr const char *prefix = "fork-demos-grading-";

// A folder of this user's, not a link, that no grader holds: its lock is
// taken here, and released when it is gone.
void
remove_if_left(const std::filesystem::path &folder)
{
	int fd = open(
	    folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return;
	struct stat seen;
	if (fstat(fd, &seen) == 0 && seen.st_uid == geteuid() &&
	    flock(fd, LOCK_EX | LOCK_NB) == 0) {
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}
	close(fd);
}

} // namespace

Scratch::Scratch()
{
	const char *tmpdir = std::getenv("TMPDIR");
	const std::filesystem::path top =
	    tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
	std::error_code ignored;
	for (const auto &entry :
	    std::filesystem::directory_iterator(top, ignored))
		if (entry.path().filename().string().rfind(prefix, 0) == 0)
			remove_if_left(entry.path());
	// Until its lock is taken, another grader's sweep may remove it: made
	// again where the folder locked is no longer the one at its path.
	for (int tries = 0;; ++tries) {
		std::string made = (top / prefix).string() + "XXXXXX";
		if (mkdtemp(made.data()) == nullptr)
			throw std::system_error(
			    errno, std::generic_category(), "mkdtemp " + made);
		path_ = made;
		lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		struct stat locked;
		struct stat there;
		if (lock_ != -1 && flock(lock_, LOCK_EX) == 0 &&
		    fstat(lock_, &locked) == 0 &&
		    stat(path_.c_str(), &there) == 0 &&
		    locked.st_dev == there.st_dev &&
		    locked.st_ino == there.st_ino)
			return;
		const int error = lock_ == -1 ? errno : ENOENT;
		if (lock_ != -1)
			close(lock_);
		if (tries == 8)
			throw std::system_error(
			    error, std::generic_category(), path_);
	}
}

Scratch::~Scratch()
{
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
	close(lock_);
}
