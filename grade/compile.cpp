#include "compile.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "outcome.hpp"
#include "pool.hpp"
#include "process.hpp"

namespace {

// Enough for a teacher to see why, few enough for a report.
constexpr std::size_t message_lines = 6;

std::string
first_lines(const std::string &text)
{
	std::string out;
	std::size_t at = 0;
	for (std::size_t n = 0; n < message_lines && at < text.size(); ++n) {
		std::size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		out += fitted(text.substr(at, end - at), columns - 6) + "\n";
		at = end + 1;
	}
	if (at < text.size())
		out += "[more lines]\n";
	return out;
}

struct Build {
	std::string name;     // "fork_wait"
	std::string compiler; // "cc", "c++", "make" or "cmake"
	std::string files;    // a tar archive
	std::vector<std::string> sources;
};

// The shell's words for what builds p, in the folder its files are in;
// the program comes out at "$program".
std::string
build_of(const Build &p)
{
	if (p.compiler == "make" || p.compiler == "cmake") {
		// What the tools say of their steps is not the compiler's: its
		// warnings and errors come on standard error.
		// make builds the program alone where it has a rule for it.
		std::string build = p.compiler == "make"
		    ? "{ make -q " + p.name + " >/dev/null 2>&1; " +
			"[ $? = 1 ] && make " + p.name +
			" >/dev/null || make >/dev/null; }"
		    : "cmake -S . -B .build >/dev/null && "
		      "cmake --build .build >/dev/null";
		// Whatever the build names it, in whatever folder.
		return build + " && found=$(find . -type f -iname " + p.name +
		    " -perm -u+x | head -n 1) && " +
		    "{ [ -n \"$found\" ] || { echo " + p.compiler +
		    " built no " + p.name + " >&2; exit 1; }; } && " +
		    "cp \"$found\" \"$program\"";
	}
	std::string words = p.compiler + " -O2 -Wall -o \"$program\"";
	for (const std::string &source : p.sources) {
		words += " '";
		for (char c : source)
			words += c == '\'' ? std::string("'\\''")
					   : std::string(1, c);
		words += "'";
	}
	return words;
}

} // namespace

std::string
build_request(const Program &p)
{
	// No name of a file holds a NUL.
	std::string sources;
	for (const std::string &source : p.sources)
		sources += source + '\0';
	return packed({ "compile", p.name, p.compiler, p.files, sources });
}

Compiled
compiled(harness::Runner &runner, const std::string &request)
{
	auto f = unpacked(request, 5);
	Build p{ .name = f[1], .compiler = f[2], .files = f[3], .sources = {} };
	for (std::size_t at = 0, end;
	     (end = f[4].find('\0', at)) != std::string::npos; at = end + 1)
		p.sources.push_back(f[4].substr(at, end - at));
	harness::Options options;
	options.output = harness::Output::pipe;
	// The program comes out on standard output, since the run's work
	// folder, where it is built, goes with the run. Built in a folder
	// that holds the student's files alone, its messages name each file
	// as the student does.
	options.args = { "-c",
		"program=$PWD/.program && mkdir files && cd files && "
		"tar -x --no-same-owner -f - && { " +
		    build_of(p) + "; } >&2 && cat \"$program\"" };
	options.typed = p.files;
	options.limit = std::chrono::seconds(60);
	harness::Result r = runner.run("/bin/sh", options);
	Compiled c;
	c.ok = r.exit_code == 0 && !r.timed_out && !r.flooded && !r.out.empty();
	if (r.timed_out || r.flooded || (r.exit_code != 0 && r.err.empty()))
		c.messages = p.compiler + " " + harness::describe_end(r) + "\n";
	else if (r.exit_code == 0 && r.out.empty())
		c.messages = p.compiler + " wrote an empty program\n";
	c.messages += first_lines(r.err);
	if (c.ok)
		c.program = std::move(r.out);
	return c;
}

std::string
placed(const std::string &scratch, const Program &p, const std::string &bytes)
{
	std::string folder = scratch + "/program-XXXXXX";
	if (mkdtemp(folder.data()) == nullptr)
		throw std::system_error(
		    errno, std::generic_category(), "mkdtemp " + folder);
	std::string path = folder + "/" + p.name;
	int fd =
	    open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
	if (fd < 0)
		throw std::system_error(errno, std::generic_category(), path);
	std::size_t at = 0;
	while (at < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
		if (n < 0) {
			int error = errno;
			close(fd);
			throw std::system_error(
			    error, std::generic_category(), path);
		}
		at += static_cast<std::size_t>(n);
	}
	if (close(fd) != 0)
		throw std::system_error(errno, std::generic_category(), path);
	return path;
}
