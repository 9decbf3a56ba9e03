#include "compile.hpp"

#include <sys/stat.h>

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "outcome.hpp"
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

} // namespace

std::filesystem::path
staged(const std::string &source, const std::filesystem::path &scratch)
{
	std::string folder = (scratch / "source-XXXXXX").string();
	if (mkdtemp(folder.data()) == nullptr)
		throw std::system_error(
		    errno, std::generic_category(), "mkdtemp " + folder);
	std::filesystem::permissions(folder,
	    std::filesystem::perms::owner_all |
		std::filesystem::perms::group_read |
		std::filesystem::perms::group_exec |
		std::filesystem::perms::others_read |
		std::filesystem::perms::others_exec);
	std::string copy =
	    folder + "/" + std::filesystem::path(source).filename().string();
	std::error_code error;
	if (!std::filesystem::copy_file(source, copy, error))
		throw std::runtime_error(source + ": " + error.message());
	std::filesystem::permissions(copy,
	    std::filesystem::perms::owner_read |
		std::filesystem::perms::owner_write |
		std::filesystem::perms::group_read |
		std::filesystem::perms::others_read);
	return copy;
}

Compiled
compiled(const std::string &compiler, const std::filesystem::path &staged)
{
	harness::Options options;
	options.output = harness::Output::pipe;
	// The program comes out on standard output, since the run's work
	// folder, where the compiler writes it, goes with the run. Compiled
	// where it lies, the compiler's messages name the file as the student
	// does.
	options.args = { "-c",
		"work=$PWD && cd \"$1\" && " + compiler +
		    " -O2 -o \"$work/program\" \"$2\" >&2 && "
		    "cat \"$work/program\"",
		"sh", staged.parent_path(), staged.filename() };
	options.visible = { staged.parent_path() };
	options.limit = std::chrono::seconds(60);
	harness::Result r = harness::run("/bin/sh", options);
	Compiled c;
	c.ok = r.exit_code == 0 && !r.timed_out && !r.flooded && !r.out.empty();
	if (r.timed_out || r.flooded || (r.exit_code != 0 && r.err.empty()))
		c.messages = compiler + " " + harness::describe_end(r) + "\n";
	c.messages += first_lines(r.err);
	if (c.ok)
		c.program = std::move(r.out);
	return c;
}
