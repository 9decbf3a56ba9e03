// The programs as a student may write them in C, sound and with one fault
// each, and the situations in which each must fail.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case.hpp"

struct Exercise {
	const char *name;
	const char *path;
	const std::vector<Case> &(*cases)();
	std::set<std::string> failing; // the situations that must fail
	// Its fault shows only in its forks, where they are followed.
	bool by_its_forks = false;
};

void PrintTo(const Exercise &e, std::ostream *os);

const std::vector<Exercise> &exercises();
