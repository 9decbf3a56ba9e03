// A class's grades as the teacher reads them on the terminal, and what
// every other report shares: totals, points, the faults found.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "points.hpp"
#include "submission.hpp"

struct Reporting {
	bool classic = false; // the classic cases alone
	bool verbose = false; // each failing case with its diffs
	Points points{};
};

struct Totals {
	std::size_t passed[2] = { 0, 0 }; // classic, robust
	std::size_t all[2] = { 0, 0 };
	std::size_t skipped = 0;
	// Of the cases not skipped.
	double points = 0;
	double maximum = 0;
};

Totals totals_of(const Program &p, const Points &points);

// A graded case with its outcome, and what it is worth where it counts:
// nothing where it was skipped.
struct Scored {
	const Case *c;
	const Outcome *outcome;
	double worth;
	double score; // its worth where it passed, else 0
};
std::vector<Scored> scored_cases(const Program &p, const Points &points);
Totals totals_of(const Submission &s, const Points &points);
// "classic 24/24, robust 3/6", or the classic count alone.
std::string counts(const Totals &t, bool classic);

// The cases that fail for one reason, as a fault of the program's.
struct Fault {
	std::string program;
	std::string reason;
	std::vector<std::string> cases;
	bool each = false; // the program did not run: every case fails
};

std::vector<Fault> faults_of(const Submission &s);

// The student's name and participant id, as the platform's layout gives
// them; the submission's name and none where it gives none.
std::string student_of(const Submission &s);
std::string participant_of(const Submission &s);

// text with the submission's folder, as the command line gave it, named
// by the submission: a report names paths within the submission only.
std::string within(const Submission &s, const std::string &text);

// The student's line, then a line per fault, or with verbose each failing
// case; every line within 80 columns, no control byte in any.
std::string text_of(const Submission &s, const Reporting &r);

// The class's last line.
std::string class_line(const std::vector<Submission> &class_,
    const Reporting &r, std::chrono::duration<double> took, std::size_t jobs);

// A line for a gradebook's feedback: points, counts, each fault.
std::string feedback_of(const Submission &s, const Reporting &r);
