// A class's grades, for a teacher to read, as CSV and as JUnit.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "submission.hpp"

// The student's line, then each failing case.
std::string text_of(const Submission &s, bool classic);

struct Totals {
	std::size_t passed[2] = { 0, 0 }; // classic, robust
	std::size_t all[2] = { 0, 0 };
	std::size_t skipped = 0;
};

Totals totals_of(const Submission &s);
// "classic 24/24, robust 3/6", or the classic count alone.
std::string counts(const Totals &t, bool classic);

// A header, then a row per submission and case.
void write_csv(std::ostream &out, const std::vector<Submission> &class_);

// One testsuite named for the student, a testcase per case.
void write_junit(std::ostream &out, const Submission &s);
