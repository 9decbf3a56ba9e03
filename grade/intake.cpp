#include "intake.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>

#include "tree.hpp"

namespace {

// A class's download, every student's programs in it, is some MiB.
constexpr std::size_t archive_bound = std::size_t{ 256 } << 20;
constexpr std::size_t unpacked_bound = std::size_t{ 1 } << 30;
constexpr std::size_t entry_bound = 20000;
// Sources and programs pack to a third or so; a bomb to a thousandth.
constexpr std::size_t ratio_bound = 100;
constexpr int unpack_seconds = 60;

const char *const extensions[] = { ".tar.gz", ".tar.xz", ".tgz", ".txz", ".tar",
	".zip" };

std::string
lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
	    [](unsigned char c) { return std::tolower(c); });
	return text;
}

// Whether a name within an archive stays within the folder it is
// unpacked in: relative, with no "..".
bool
stays_within(const std::string &name)
{
	if (name.empty() || name.front() == '/')
		return false;
	std::size_t at = 0;
	while (at <= name.size()) {
		std::size_t end = name.find('/', at);
		if (end == std::string::npos)
			end = name.size();
		if (name.compare(at, end - at, "..") == 0 && end - at == 2)
			return false;
		at = end + 1;
	}
	return true;
}

// Where a link named name that points at target ends, lexically, stays
// within.
bool
link_stays_within(const std::string &name, const std::string &target)
{
	if (target.empty() || target.front() == '/')
		return false;
	std::filesystem::path where =
	    (std::filesystem::path(name).parent_path() / target)
		.lexically_normal();
	return !where.empty() && *where.begin() != "..";
}

// The child's side: bytes unpacked into folder, the current one; what
// went wrong written on report.
[[noreturn]] void
unpack_here(const std::string &bytes, int report)
{
	auto fail = [report](const std::string &why) {
		if (write(report, why.data(), why.size()) < 0) {
			// The grader then says that nothing came.
		}
		_exit(1);
	};
	// Names in a zip are UTF-8, whatever the teacher's locale.
	(void)std::setlocale(LC_CTYPE, "C.UTF-8");
	std::unique_ptr<archive, int (*)(archive *)> in(
	    archive_read_new(), archive_read_free);
	archive_read_support_format_zip(in.get());
	archive_read_support_format_tar(in.get());
	archive_read_support_format_gnutar(in.get());
	archive_read_support_filter_gzip(in.get());
	archive_read_support_filter_xz(in.get());
	if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) !=
	    ARCHIVE_OK)
		fail(archive_error_string(in.get()));
	std::unique_ptr<archive, int (*)(archive *)> out(
	    archive_write_disk_new(), archive_write_free);
	archive_write_disk_set_options(out.get(),
	    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
		ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
		ARCHIVE_EXTRACT_NO_OVERWRITE);
	std::size_t entries = 0;
	std::size_t total = 0;
	const std::size_t ratio_room =
	    ratio_bound * std::max(bytes.size(), std::size_t{ 1 } << 20);
	archive_entry *e = nullptr;
	int r;
	while ((r = archive_read_next_header(in.get(), &e)) == ARCHIVE_OK ||
	    r == ARCHIVE_WARN) {
		const char *named = archive_entry_pathname(e);
		const std::string name = named == nullptr ? "" : named;
		if (++entries > entry_bound)
			fail("more than " + std::to_string(entry_bound) +
			    " files");
		if (!stays_within(name))
			fail("a file named outside the archive: " + name);
		const mode_t type = archive_entry_filetype(e);
		if (type == AE_IFLNK) {
			const char *to = archive_entry_symlink(e);
			if (to == nullptr || !link_stays_within(name, to))
				fail("a link that leaves the archive: " + name);
		} else if (archive_entry_hardlink(e) != nullptr ||
		    (type != AE_IFREG && type != AE_IFDIR))
			// Not a student's file: left out.
			continue;
		// The grader's own, and no other's.
		archive_entry_set_perm(e,
		    type == AE_IFDIR || (archive_entry_perm(e) & 0100) != 0
			? 0700
			: 0600);
		if (archive_write_header(out.get(), e) != ARCHIVE_OK)
			fail(name + ": " + archive_error_string(out.get()));
		const void *block;
		size_t size;
		la_int64_t offset;
		while ((r = archive_read_data_block(
			    in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
			if ((total += size) > unpacked_bound)
				fail("more than " +
				    std::to_string(unpacked_bound >> 20) +
				    " MiB unpacked");
			if (total > ratio_room)
				fail("unpacked, more than " +
				    std::to_string(ratio_bound) +
				    " times its size");
			if (archive_write_data_block(
				out.get(), block, size, offset) != ARCHIVE_OK)
				fail(name + ": " +
				    archive_error_string(out.get()));
		}
		if (r != ARCHIVE_EOF)
			fail(name + ": " + archive_error_string(in.get()));
		if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
			fail(name + ": " + archive_error_string(out.get()));
	}
	if (r != ARCHIVE_EOF)
		fail(archive_error_string(in.get()));
	if (archive_write_close(out.get()) != ARCHIVE_OK)
		fail(archive_error_string(out.get()));
	_exit(0);
}

// Where archives are unpacked, and why the last one was not.
struct Unpacking {
	const std::string &scratch;
	std::string why{};
};

// bytes unpacked into a new folder under the scratch folder; its path, or
// "" and why not.
std::string
unpacked(Unpacking &u, const std::string &bytes)
{
	const std::string &scratch = u.scratch;
	std::string &why = u.why;
	std::string folder = scratch + "/unpacked-XXXXXX";
	if (mkdtemp(folder.data()) == nullptr) {
		why = std::string("mkdtemp: ") + std::strerror(errno);
		return "";
	}
	// As root, the unpacking is nobody's: what a fault in the library
	// lets the archive do, nobody may do.
	const bool root = geteuid() == 0;
	if (root && chown(folder.c_str(), 65534, 65534) != 0) {
		why = folder + ": " + std::strerror(errno);
		return "";
	}
	// Entered by its descriptor: the child may not search scratch.
	int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int report[2];
	if (at < 0 || pipe2(report, O_CLOEXEC) != 0) {
		why = std::string(at < 0 ? folder : "pipe") + ": " +
		    std::strerror(errno);
		if (at >= 0)
			close(at);
		return "";
	}
	pid_t child = fork();
	if (child < 0) {
		why = std::string("fork: ") + std::strerror(errno);
		close(report[0]);
		close(report[1]);
		close(at);
		return "";
	}
	if (child == 0) {
		close(report[0]);
		const rlimit files = { 64, 64 };
		const rlimit size = { unpacked_bound, unpacked_bound };
		const rlimit cpu = { unpack_seconds, unpack_seconds };
		const gid_t nobody = 65534;
		if (setrlimit(RLIMIT_NOFILE, &files) != 0 ||
		    setrlimit(RLIMIT_FSIZE, &size) != 0 ||
		    setrlimit(RLIMIT_CPU, &cpu) != 0 ||
		    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
		    (root &&
			(setgroups(1, &nobody) != 0 ||
			    setresgid(65534, 65534, 65534) != 0 ||
			    setresuid(65534, 65534, 65534) != 0)) ||
		    fchdir(at) != 0) {
			const std::string e = std::strerror(errno);
			if (write(report[1], e.data(), e.size()) < 0) {
				// Nothing more to say it with.
			}
			_exit(1);
		}
		umask(077);
		unpack_here(bytes, report[1]);
	}
	close(report[1]);
	close(at);
	std::string said;
	pollfd p = { .fd = report[0], .events = POLLIN, .revents = 0 };
	char buffer[512];
	bool late = false;
	for (;;) {
		int n = poll(&p, 1, unpack_seconds * 1000);
		if (n == 0) {
			late = true;
			break;
		}
		if (n < 0 && errno == EINTR)
			continue;
		ssize_t got =
		    n < 0 ? -1 : read(report[0], buffer, sizeof buffer);
		if (got <= 0)
			break;
		if (said.size() < 4096)
			said.append(buffer, static_cast<std::size_t>(got));
	}
	close(report[0]);
	if (late)
		kill(child, SIGKILL);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (late)
		why =
		    "not unpacked in " + std::to_string(unpack_seconds) + " s";
	else if (WIFSIGNALED(status))
		why = std::string("unpacking killed by ") +
		    strsignal(WTERMSIG(status));
	else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		why = said.empty() ? "not unpacked" : said;
	return why.empty() ? folder : "";
}

struct Read {
	std::string bytes;
	std::string why{}; // why they could not be read
};

// Whether what the teacher named is an archive, and if so its bytes.
bool
archive_bytes(const std::string &path, Read &read_)
{
	std::string &bytes = read_.bytes;
	std::string &why = read_.why;
	struct stat file;
	if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
	    !is_archive(path))
		return false;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
	if (fd < 0) {
		why = path + ": " + std::strerror(errno);
		return true;
	}
	char buffer[65536];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0 &&
	    bytes.size() <= archive_bound)
		bytes.append(buffer, static_cast<std::size_t>(n));
	if (n < 0)
		why = path + ": " + std::strerror(errno);
	else if (bytes.size() > archive_bound)
		why = path + ": larger than " +
		    std::to_string(archive_bound >> 20) + " MiB";
	close(fd);
	return true;
}

bool
is_code(const std::string &name)
{
	static const std::regex code(
	    R"(fork_(wait|pids)(\.(c|cc|cpp|cxx|c\+\+))?|.*\.(c|cc|cpp|cxx|c\+\+|h|hpp)|makefile|gnumakefile|cmakelists\.txt)");
	return std::regex_match(lower(name), code);
}

bool
is_moodle(const std::string &name)
{
	static const std::regex moodle(".+_[0-9]+_assignsubmission_[a-z]+_?");
	return std::regex_match(name, moodle);
}

bool
is_own(const Tree::Entry &e)
{
	return e.name.front() != '.' && e.name != "__MACOSX";
}

// An unpacked top without the folders that only wrap the rest, one in
// another; a student's folder is kept.
std::string
unwrapped(std::string top)
{
	for (;;) {
		const std::vector<Tree::Entry> all = Tree(top, true).list("");
		std::vector<Tree::Entry> own;
		std::copy_if(
		    all.begin(), all.end(), std::back_inserter(own), is_own);
		if (own.size() != 1 || !own.front().folder ||
		    is_moodle(own.front().name))
			return top;
		top += "/" + own.front().name;
	}
}

// The one archive in a folder that holds nothing else to grade, or "".
std::string
sole_archive(const Tree &tree)
{
	std::string found;
	for (const Tree::Entry &e : tree.list("")) {
		if (e.folder || is_code(e.name))
			return "";
		if (is_archive(e.name)) {
			if (!found.empty())
				return "";
			found = e.name;
		}
	}
	return found;
}

// What a folder holds, where it is a submission: itself, or the one
// archive it holds, unpacked.
Handed
folder_handed(Handed h, Unpacking &u)
{
	try {
		Tree tree(h.folder, h.unpacked);
		const std::string archive = sole_archive(tree);
		if (archive.empty())
			return h;
		h.folder = unpacked(u, tree.read(archive, archive_bound));
		h.unpacked = true;
		if (!u.why.empty())
			h.failure = archive + ": " + u.why;
		else
			h.folder = unwrapped(h.folder);
	} catch (const Refused &) {
		// The submission's own reading says why.
	}
	return h;
}

// Whether an unpacked top is a class: folders and archives only, more
// than one, or named as Moodle names its students'.
bool
is_class(const Tree &tree)
{
	std::size_t held = 0;
	bool named = false;
	for (const Tree::Entry &e : tree.list("")) {
		if (!is_own(e))
			continue;
		if (!e.folder && !is_archive(e.name))
			return false;
		++held;
		named |= is_moodle(e.name);
	}
	return held > 1 || named;
}

} // namespace

bool
is_archive(const std::string &name)
{
	const std::string low = lower(name);
	return std::any_of(std::begin(extensions), std::end(extensions),
	    [&low](const std::string &e) {
		    return low.size() > e.size() &&
			low.compare(low.size() - e.size(), e.size(), e) == 0;
	    });
}

std::string
stem_of(const std::string &name)
{
	const std::string low = lower(name);
	for (const std::string e : extensions)
		if (low.size() > e.size() &&
		    low.compare(low.size() - e.size(), e.size(), e) == 0)
			return name.substr(0, name.size() - e.size());
	return name;
}

std::vector<Handed>
handed_in(const std::vector<std::string> &named, const std::string &scratch)
{
	std::vector<Handed> all;
	for (const std::string &name : named) {
		Unpacking u{ .scratch = scratch };
		Read read;
		if (!archive_bytes(name, read)) {
			all.push_back(folder_handed(
			    { .folder = name, .shown = name }, u));
			continue;
		}
		u.why = read.why;
		std::string top = u.why.empty() ? unpacked(u, read.bytes) : "";
		if (!u.why.empty()) {
			all.push_back({ .shown = name, .failure = u.why });
			continue;
		}
		top = unwrapped(top);
		Tree tree(top, true);
		if (!is_class(tree)) {
			all.push_back(
			    { .folder = top, .shown = name, .unpacked = true });
			continue;
		}
		for (const Tree::Entry &e : tree.list("")) {
			if (!is_own(e))
				continue;
			const std::string shown = name + "/" + e.name;
			if (e.folder) {
				all.push_back(folder_handed(
				    { .folder = top + "/" + e.name,
					.shown = shown,
					.unpacked = true },
				    u));
				continue;
			}
			u.why.clear();
			std::string inner;
			try {
				inner = unpacked(
				    u, tree.read(e.name, archive_bound));
			} catch (const Refused &r) {
				u.why = r.what();
			}
			all.push_back({ .folder = inner.empty()
				? inner
				: unwrapped(inner),
			    .shown = shown,
			    .unpacked = true,
			    .failure =
				u.why.empty() ? "" : e.name + ": " + u.why });
		}
	}
	return all;
}
