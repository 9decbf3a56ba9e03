// What each case is worth: a point, or what the teacher's file says.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "case.hpp"

class Points {
public:
	// A line "NAME POINTS" each, '#' to the line's end a comment: NAME
	// a case (fork_wait.pipe) or a label of cases (classic, robust,
	// fork_wait, fork_pids). Throws, saying the file and line, for a
	// name that is neither or a number that is no points.
	static Points read(const std::string &path);

	// A case's own line, else the last line of one of its labels, else 1.
	double of(const char *program, const Case &c) const;

private:
	std::map<std::string, double> cases_;
	std::vector<std::pair<std::string, double>> labels_;
};

// "3", "2.5", "0.25": as few decimals as the points need.
std::string points_text(double points);
