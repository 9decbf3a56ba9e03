#include "submission.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cases.hpp"

namespace {

bool
is_file(const std::string &path)
{
	struct stat file;
	return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

Program
program_in(const std::string &folder, const char *name,
    const std::vector<Case> &cases, bool classic)
{
	Program p{ .name = name };
	for (const Case &c : cases)
		if (!classic || c.robust == nullptr)
			p.cases.push_back(&c);
	const std::string base = folder + "/" + name;
	if (is_file(base + ".c")) {
		p.source = base + ".c";
		p.compiler = "cc";
	} else if (is_file(base + ".cpp")) {
		p.source = base + ".cpp";
		p.compiler = "c++";
	} else if (std::error_code unseen;
		   std::filesystem::exists(base, unseen))
		// What cannot run is for the cases to say, as the suite says
		// it.
		p.path = base;
	else
		p.failure = std::string("no ") + name + ", " + name + ".c or " +
		    name + ".cpp in the submission";
	return p;
}

} // namespace

Submission
submission_in(const std::string &folder, bool classic)
{
	Submission s;
	// "a/b/" and "a/b/." name b alike.
	std::filesystem::path path =
	    std::filesystem::path(folder).lexically_normal();
	if (!path.has_filename())
		path = path.parent_path();
	s.name = path.filename().string();
	if (s.name.empty() || s.name == "." || s.name == "..")
		s.name = std::filesystem::absolute(path)
			     .lexically_normal()
			     .filename()
			     .string();
	s.folder = path.string();
	s.programs = { program_in(
			   s.folder, "fork_wait", fork_wait_cases(), classic),
		program_in(s.folder, "fork_pids", fork_pids_cases(), classic) };
	struct stat file;
	if (stat(s.folder.c_str(), &file) != 0)
		s.failure = s.folder + ": " + std::strerror(errno);
	else if (!S_ISDIR(file.st_mode))
		s.failure = s.folder + ": not a folder";
	else if (!s.programs[0].failure.empty() &&
	    !s.programs[1].failure.empty())
		s.failure = s.folder +
		    ": neither fork_wait nor fork_pids, built or as source";
	if (!s.failure.empty())
		for (Program &p : s.programs)
			p.failure = s.failure;
	return s;
}
