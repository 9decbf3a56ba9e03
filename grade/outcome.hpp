// A case as graded: its result, a line saying why, and what a teacher
// reads of it, every line within 80 columns.
#pragma once

#include <string>
#include <vector>

#include "case.hpp"

struct Outcome {
	std::string result; // "pass", "fail" or "skip"
	std::string reason; // one line; empty for a pass
	std::string report; // the lines shown under the case; empty for a pass
	double seconds = 0;
};

constexpr std::size_t columns = 80;

// The verdict of the suite, as the grader shows it.
Outcome outcome_of(const Case &c, const Verdict &v);

// text, words kept whole, in lines of at most columns, each led by indent.
std::string wrapped(const std::string &text, const std::string &indent);

// line with its control bytes escaped, cut with a mark to fit width.
std::string fitted(const std::string &line, std::size_t width);
