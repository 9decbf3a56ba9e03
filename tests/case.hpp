// One situation a program is put in, and what it must then do.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "process.hpp"

struct Case {
	const char *name;
	harness::Options options;
	std::string out; // a pattern for matches_output()
	std::string err;
	int status;
};

void PrintTo(const Case &c, std::ostream *os);
std::string case_name(const testing::TestParamInfo<Case> &info);

// What perror(call) prints for error.
std::string error_line(const char *call, int error);

// Runs the program as the case says and checks all it did.
void run_case(const std::string &program, const Case &c);

// The pattern is an ECMAScript regex for the whole output, in which <pid>
// stands for the program's process ID and <ppid> for the test process's.
// Every capture group is the pid of the program's one child, so all that
// matched must agree, and none may be the program's own.
testing::AssertionResult matches_output(
    const std::string &pattern, const harness::Result &result);
