// A student's name as the platform that handed the class over writes it
// into the folder's name.
#pragma once

#include <string>
#include <vector>

#include "submission.hpp"

enum class Layout {
	detected,  // Moodle's where every folder is Moodle's, then Classroom's
	moodle,    // "Full Name_123456_assignsubmission_file_"
	classroom, // "<assignment>-<login>"
	folder,    // the folder's name as it is
};

// "moodle", "classroom" or "folder"; false for another word.
bool layout_named(const std::string &word, Layout &layout);

// Each submission's student and participant, and a name of its own:
// two folders that give one student are told apart by the participant,
// the folder above, or a number.
void name_class(std::vector<Submission> &class_, Layout layout);
