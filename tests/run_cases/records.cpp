/*
 * Passes the verdicts of one ctest run between its test processes as files in a folder they share.
 * Records opens that folder and gives out a Hold once a case's lock file is won. Under that lock
 * the Hold moves the case on by renaming: NAME.partial while the record is written, NAME once it
 * is whole, NAME.taken once its own test has had it. When the folder, the lock or the record can't
 * be had, take gives nothing and the case's own test runs it instead.
 */
#include "records.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

// A process's start, in clock ticks since boot: with its pid, what tells
// one ctest run from a later one of the same pid. Empty where /proc
// cannot say.
std::string
started(const std::string &pid)
{
	std::ifstream stat("/proc/" + pid + "/stat");
	std::string line;
	std::getline(stat, line);
	// The fields after the name, which may hold spaces and parentheses;
	// the start time is the 22nd field, the 20th after it.
	const std::size_t name_end = line.rfind(')');
	if (name_end == std::string::npos)
		return "";
	std::istringstream fields(line.substr(name_end + 1));
	std::string field;
	// The first word read is field 3, so the twentieth is field 22. A line that ends too soon
	// leaves the stream failed, and the result is empty.
	for (int i = 0; i < 20 && fields >> field; ++i) {
	}
	return fields ? field : "";
}

bool
is_ctest(const std::string &pid)
{
	std::ifstream comm("/proc/" + pid + "/comm");
	std::string name;
	return std::getline(comm, name) && name == "ctest";
}

// The folders of ctest runs that are over.
void
remove_ended(const std::string &base)
{
	std::error_code ignored;
	for (const auto &entry :
	    std::filesystem::directory_iterator(base, ignored)) {
		const std::string name = entry.path().filename();
		const std::size_t dash = name.find('-');
		// "1234-5678" stays only while pid 1234 has start 5678: an ended process gives an empty
		// start, a reused pid another number.
		if (dash == std::string::npos ||
		    started(name.substr(0, dash)) != name.substr(dash + 1))
			std::filesystem::remove_all(entry.path(), ignored);
	}
}

std::string
words(Outcome outcome)
{
	switch (outcome) {
	case Outcome::passed:
		return "passed";
	case Outcome::failed:
		return "failed";
	case Outcome::skipped:
		break;
	}
	return "skipped";
}

bool
exists(int folder, const std::string &name)
{
	struct stat st;
	return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

std::string
run_folder(const std::string &base, pid_t ctest)
{
	const std::string pid = std::to_string(ctest);
	const std::string start = started(pid);
	return start.empty() ? "" : base + "/" + pid + "-" + start;
}

Records::Records(const std::string &base)
{
	const std::string own = run_folder(base, getppid());
	if (own.empty() || !is_ctest(std::to_string(getppid())))
		return;
	if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST)
		return;
	// For one test of the run this mkdir succeeds, so the sweep is done once; the run's own folder
	// outlasts it because its ctest is alive.
	if (mkdir(own.c_str(), 0700) == 0)
		remove_ended(base);
	folder_.reset(
	    open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	// The folder may have been there already, so owner and mode are checked on the open
	// descriptor, the one used from here on. Mode 0750 is refused, as 0750 & 077 is 050.
	struct stat st;
	if (folder_.open() &&
	    (fstat(folder_.get(), &st) != 0 || st.st_uid != geteuid() ||
		(st.st_mode & 077) != 0))
		folder_.reset();
}

Hold
Records::hold(const std::string &name) const
{
	return held(name, true);
}

Hold
Records::try_hold(const std::string &name) const
{
	return held(name, false);
}

Hold
Records::held(const std::string &name, bool wait) const
{
	if (!shared())
		return {};
	int lock = openat(folder_.get(), (name + ".lock").c_str(),
	    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (lock == -1)
		return {};
	// The kernel drops a flock when its descriptor is closed, even by a killed process, so a
	// leftover lock file blocks nobody.
	if (flock(lock, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
		close(lock);
		return {};
	}
	return { folder_.get(), name, lock };
}

// The folder's descriptor is only borrowed: the Records that gave it must outlive the Hold.
Hold::Hold(int folder, std::string name, int lock)
    : folder_(folder), name_(std::move(name)), lock_(lock)
{
}

bool
Hold::done() const
{
	return exists(folder_, name_) || exists(folder_, name_ + ".taken");
}

std::optional<Record>
Hold::take()
{
	if (!held())
		return std::nullopt;
	const std::string had = name_ + ".taken";
	// Renamed before it is read, so that a record which turns out unreadable still counts as done
	// for the other tests.
	if (renameat(folder_, name_.c_str(), folder_, had.c_str()) != 0)
		return std::nullopt;
	int fd = openat(folder_, had.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return std::nullopt;
	std::string text;
	char buffer[4096];
	for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
		text.append(buffer, static_cast<std::size_t>(n));
	close(fd);
	const std::size_t end = text.find('\n');
	if (end == std::string::npos)
		return std::nullopt;
	const std::string outcome = text.substr(0, end);
	const Outcome outcomes[] = { Outcome::passed, Outcome::failed,
		Outcome::skipped };
	const auto *found =
	    std::find_if(std::begin(outcomes), std::end(outcomes),
		[&outcome](Outcome o) { return outcome == words(o); });
	if (found == std::end(outcomes))
		return std::nullopt;
	return Record{ .outcome = *found, .text = text.substr(end + 1) };
}

void
Hold::taken()
{
	// An empty file will do, since done looks only for the name.
	if (held())
		close(openat(folder_, (name_ + ".taken").c_str(),
		    O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

void
Hold::put(const Record &record)
{
	if (!held())
		return;
	// Whole or not at all: a test killed while writing leaves no record
	// that reads as one.
	const std::string partial = name_ + ".partial";
	int fd = openat(folder_, partial.c_str(),
	    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd == -1)
		return;
	// The outcome stands alone on the first line; take splits at the first newline, so the text
	// may hold more of them.
	const std::string text = words(record.outcome) + "\n" + record.text;
	const bool written = write(fd, text.data(), text.size()) ==
	    static_cast<ssize_t>(text.size());
	close(fd);
	if (written)
		renameat(folder_, partial.c_str(), folder_, name_.c_str());
	else
		unlinkat(folder_, partial.c_str(), 0);
}
