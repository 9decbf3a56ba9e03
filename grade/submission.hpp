// A student's folder, and what it holds of each program.
#pragma once

#include <string>
#include <vector>

#include "case.hpp"
#include "outcome.hpp"

struct Program {
	const char *name;                  // "fork_wait"
	std::vector<const Case *> cases{}; // those graded
	std::string source{};   // the source to compile; empty for a built one
	std::string compiler{}; // "cc" or "c++"
	std::string path{};     // the program that runs; empty for none
	// Why there is no program to run, and so each case fails.
	std::string failure{};
	std::string messages{};          // the compiler's first messages
	std::vector<Outcome> outcomes{}; // one per case, once graded
};

struct Submission {
	std::string name;   // the folder's own name: the student's
	std::string folder; // as the command line gives it
	// Why it cannot be graded: a folder with neither program.
	std::string failure;
	std::vector<Program> programs;
};

// The folder's name, and in it each program's source (preferred: the
// teacher's compiler builds it) or its built program.
Submission submission_in(const std::string &folder, bool classic);
