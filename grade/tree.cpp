/*
 * Reads a submission's folder through one descriptor, opened by the constructor and held until the
 * destructor. list() and read() reach each path through open_beneath(), which starts at that
 * descriptor and fails with EXDEV or ELOOP for a link it will not follow; both test errno for
 * these. read() then judges the opened file by the owner and groups that the constructor recorded,
 * unless the tree is unpacked.
 */
#include "tree.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

std::string
said(const std::string &what, int error)
{
	return what + ": " + std::strerror(error);
}

} // namespace

Tree::Tree(const std::string &folder, bool unpacked) : unpacked_(unpacked)
{
	// "a/b/" would have the kernel follow a link named b.
	std::string path = folder;
	// Stops at one character, so that "/" stays itself.
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	struct stat link;
	struct stat target;
	// lstat() describes the link itself and stat() the folder it leads to; the two owners are
	// compared below.
	if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &target) != 0)
		throw Refused(said(folder, errno));
	if (!S_ISDIR(target.st_mode))
		throw Refused(folder + ": not a folder");
	// Another's link would show the grader the folder it names.
	if (S_ISLNK(link.st_mode) && link.st_uid != target.st_uid)
		throw Refused(folder +
		    ": a link to a folder that its owner does not own");
	fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd_ < 0)
		throw Refused(said(folder, errno));
	owner_ = target.st_uid;
	if (const passwd *user = getpwuid(owner_)) {
		int count = 64;
		groups_.resize(static_cast<std::size_t>(count));
		// When the array is too small, getgrouplist() fails and sets count to the number needed,
		// so the second call has room. For an unknown user groups_ stays empty, and owner_reads()
		// goes by the owner and other bits.
		if (getgrouplist(user->pw_name, user->pw_gid, groups_.data(),
			&count) < 0) {
			groups_.resize(static_cast<std::size_t>(count));
			getgrouplist(user->pw_name, user->pw_gid,
			    groups_.data(), &count);
		}
		groups_.resize(static_cast<std::size_t>(count));
	}
}

Tree::~Tree()
{
	if (fd_ >= 0)
		close(fd_);
}

int
Tree::open_beneath(const std::string &path, int flags) const
{
	open_how how{};
	how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
	how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
	long fd;
	// EAGAIN: a rename anywhere in the system while ".." was walked.
	do
		fd = syscall(SYS_openat2, fd_,
		    path.empty() ? "." : path.c_str(), &how, sizeof how);
	while (fd < 0 && errno == EAGAIN);
	if (fd >= 0 || errno != ENOSYS)
		return static_cast<int>(fd);
	// Without openat2 no link is followed at all, each name opened on its
	// own.
	int at = dup(fd_);
	std::stringstream names(path);
	std::string name;
	std::vector<std::string> parts;
	while (std::getline(names, name, '/'))
		if (!name.empty() && name != ".")
			parts.push_back(name);
	for (std::size_t i = 0; at >= 0 && i < parts.size(); ++i) {
		if (parts[i] == "..") {
			// Closed first, as close() may itself set errno. EXDEV is what RESOLVE_BENEATH gives
			// for an escape, so callers need not know which way was taken.
			close(at);
			errno = EXDEV;
			return -1;
		}
		const bool last = i + 1 == parts.size();
		int next = openat(at, parts[i].c_str(),
		    (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW |
			O_CLOEXEC);
		close(at);
		at = next;
	}
	return at;
}

// As in the kernel, the first class that matches decides alone: the owner of a file with mode 0044
// may not read it, though others may.
bool
Tree::owner_reads(const struct stat &file) const
{
	if (owner_ == 0)
		return true;
	if (file.st_uid == owner_)
		return (file.st_mode & S_IRUSR) != 0;
	if (std::find(groups_.begin(), groups_.end(), file.st_gid) !=
	    groups_.end())
		return (file.st_mode & S_IRGRP) != 0;
	return (file.st_mode & S_IROTH) != 0;
}

std::vector<Tree::Entry>
Tree::list(const std::string &sub) const
{
	std::vector<Entry> entries;
	int fd = open_beneath(sub, O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return entries;
	// From here the stream owns fd and closedir() closes it; only when fdopendir() fails is it
	// closed by hand.
	DIR *dir = fdopendir(fd);
	if (dir == nullptr) {
		close(fd);
		return entries;
	}
	while (const dirent *d = readdir(dir)) {
		std::string name = d->d_name;
		if (name == "." || name == "..")
			continue;
		struct stat file;
		std::string path = sub;
		if (!path.empty())
			path += '/';
		path += name;
		// O_PATH needs no read permission on the file and does not wait on a FIFO. A link that
		// stays inside is followed, so the entry has the type of what it names.
		int at = open_beneath(path, O_PATH);
		// A link that leaves is listed, for read() to say so.
		if (at < 0 && (errno == EXDEV || errno == ELOOP))
			entries.push_back({ .name = name });
		if (at < 0)
			continue;
		if (fstat(at, &file) == 0 &&
		    (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)))
			entries.push_back({ .name = name,
			    .folder = S_ISDIR(file.st_mode),
			    .executable = (file.st_mode & S_IXUSR) != 0 });
		close(at);
	}
	closedir(dir);
	// readdir() promises no order; sorting makes the result the same on each run.
	std::sort(entries.begin(), entries.end(),
	    [](const Entry &a, const Entry &b) { return a.name < b.name; });
	return entries;
}

std::string
Tree::read(const std::string &path, std::size_t bound) const
{
	// O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a
	// terminal from becoming the controlling one; the S_ISREG test then refuses both.
	int fd = open_beneath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
	if (fd < 0)
		throw Refused(errno == EXDEV || errno == ELOOP
			? path + ": a link that leaves the submission"
			: said(path, errno));
	struct stat file;
	std::string why;
	// Asked of the descriptor, not the path, so the file judged is the file read even if the name
	// is replaced meanwhile.
	if (fstat(fd, &file) != 0)
		why = said(path, errno);
	else if (!S_ISREG(file.st_mode))
		why = path + ": not a regular file";
	else if (!unpacked_ && !owner_reads(file))
		why = path + ": a file that the submission's owner cannot read";
	// Its other names may be anywhere, and what only its owner may read
	// is not the student's to hand in.
	else if (!unpacked_ && file.st_nlink > 1 &&
	    ((file.st_mode & S_IROTH) == 0 || file.st_uid != owner_))
		why = path +
		    ": a hard link to a file that is not the "
		    "submission's";
	else if (static_cast<std::size_t>(file.st_size) > bound)
		why = path + ": larger than " + std::to_string(bound >> 20) +
		    " MiB";
	std::string bytes;
	if (why.empty()) {
		char buffer[65536];
		ssize_t n;
		// The file may grow after fstat(), so the bound is tested again here; at most one buffer
		// beyond it is held before the file is refused.
		while ((n = ::read(fd, buffer, sizeof buffer)) > 0 &&
		    bytes.size() <= bound)
			bytes.append(buffer, static_cast<std::size_t>(n));
		if (n < 0)
			why = said(path, errno);
		else if (bytes.size() > bound)
			why = path + ": larger than " +
			    std::to_string(bound >> 20) + " MiB";
	}
	close(fd);
	if (!why.empty())
		throw Refused(why);
	return bytes;
}
