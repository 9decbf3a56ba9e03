// A student's folder, and what it holds of each program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "case.hpp"
#include "intake.hpp"
#include "outcome.hpp"

struct Program {
	const char *name;                  // "fork_wait"
	std::vector<const Case *> cases{}; // those graded
	// Where it was found within the submission: its source, its build
	// file or the built program, as the student named it ("src/Es1.c").
	std::string found{};
	// What builds it: "cc", "c++", "make" or "cmake"; empty for a built
	// program.
	std::string compiler{};
	// The files that the build reads, as a tar archive that the
	// contained compiler unpacks; for a built program, the program.
	std::string files{};
	std::vector<std::string> sources{}; // compiled together, "src/x.c"
	std::string path{}; // the program that runs; empty for none
	// Why there is no program to run, and so each case fails.
	std::string failure{};
	std::string messages{}; // the compiler's first messages, warnings too
	std::vector<Outcome> outcomes{}; // one per case, once graded
};

struct Submission {
	std::string name;        // the student's, told apart within the class
	std::string student;     // as the platform gives it: "Ann Lee", a login
	std::string participant; // Moodle's participant id; empty elsewhere
	std::string folder_name; // the folder's or the archive's own name
	std::string folder;      // as the command line gives it
	// Why it cannot be graded: a folder with neither program.
	std::string failure;
	std::vector<Program> programs;
};

// The teacher's names for a program's file: program and a glob that
// fnmatch(3) matches against a path within the submission, any case.
using Globs = std::multimap<std::string, std::string>;

// The folder's name, and in it each program's source (preferred: the
// teacher's compiler builds it), its built program or its build file,
// found at its top or one folder down.
Submission submission_in(
    const Handed &handed, bool classic, const Globs &globs = {});
