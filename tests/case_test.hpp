// The cases as tests of the suite, one each.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "case.hpp"

void PrintTo(const Case &c, std::ostream *os);

// A program's cases, and the build they run against.
struct Suite {
	const char *program;  // "fork_wait"
	const char *variable; // "FORK_WAIT", which may name another build
	std::string (*path)();
	const std::vector<Case> &(*cases)();
};

// Each case as a test named "<program>.<situation>", run when the
// suite's variable names a build, or when none is named.
void register_cases(const Suite &suite);
