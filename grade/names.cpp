#include "names.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

namespace {

// Moodle's download-all folder: the full name, the participant id, the
// plugin that took the submission, and an underscore.
const std::regex &
moodle_folder()
{
	static const std::regex folder(
	    "(.+)_([0-9]+)_assignsubmission_[a-z]+_?");
	return folder;
}

bool
is_moodle(const std::string &folder)
{
	return std::regex_match(folder, moodle_folder());
}

// The assignment's part of a Classroom repository's name: what every
// name of the class starts with, up to its last '-'. A repository alone
// gives no such part, and the login is then after its last '-'.
std::string
assignment_of(const std::vector<std::string> &folders)
{
	std::string common = folders.empty() ? "" : folders.front();
	for (const std::string &f : folders) {
		auto [a, b] = std::mismatch(
		    common.begin(), common.end(), f.begin(), f.end());
		common.erase(a, common.end());
	}
	if (folders.size() == 1 && !common.empty())
		common.pop_back();
	std::size_t dash = common.rfind('-');
	return dash == std::string::npos ? "" : common.substr(0, dash + 1);
}

} // namespace

bool
layout_named(const std::string &word, Layout &layout)
{
	static const std::map<std::string, Layout> words = {
		{ "moodle", Layout::moodle },
		{ "classroom", Layout::classroom },
		{ "folder", Layout::folder },
	};
	auto found = words.find(word);
	if (found == words.end())
		return false;
	layout = found->second;
	return true;
}

void
name_class(std::vector<Submission> &class_, Layout layout)
{
	// Detected, a folder named as Moodle names one is Moodle's, and the
	// others are a Classroom's where they share an assignment's name.
	std::vector<std::string> others;
	for (const Submission &s : class_)
		if (layout != Layout::detected || !is_moodle(s.folder_name))
			others.push_back(s.folder_name);
	const std::string assignment = assignment_of(others);
	const bool classroom = layout == Layout::classroom ||
	    (layout == Layout::detected && others.size() > 1 &&
		!assignment.empty());
	for (Submission &s : class_) {
		std::smatch m;
		if ((layout == Layout::moodle || layout == Layout::detected) &&
		    std::regex_match(s.folder_name, m, moodle_folder())) {
			s.student = m[1];
			s.participant = m[2];
		} else if (classroom &&
		    s.folder_name.size() > assignment.size() &&
		    s.folder_name.rfind(assignment, 0) == 0)
			s.student = s.folder_name.substr(assignment.size());
		else
			s.student = s.folder_name;
		s.name = s.student;
	}

	std::map<std::string, std::size_t> given;
	for (const Submission &s : class_)
		++given[s.student];
	std::map<std::string, std::size_t> taken;
	for (Submission &s : class_) {
		if (given[s.student] == 1)
			continue;
		std::string above =
		    std::filesystem::path(s.folder).parent_path().filename();
		if (!s.participant.empty())
			s.name = s.student + " (" + s.participant + ")";
		else if (!above.empty() && above != "." && above != "..")
			s.name = above + "/" + s.student;
	}
	// Whatever is still shared, numbered in the order given.
	std::map<std::string, std::size_t> names;
	for (const Submission &s : class_)
		++names[s.name];
	for (Submission &s : class_)
		if (names[s.name] > 1) {
			const std::size_t n = ++taken[s.name];
			s.name += " (" + std::to_string(n) + ")";
		}
}
