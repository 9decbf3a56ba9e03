// One situation a program is put in, and what it must then do: standard
// output, standard error and status side by side.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "process.hpp"

// The standard output a case accepts: one text, or any one of several. In
// each text <pid> stands for the program's process ID, <ppid> for the test
// process's, and <child> for the pid of the program's one child: the same
// wherever it stands, and not the program's own.
// Implicit, so that a row reads .out = text.
struct Expected {
	// cppcheck-suppress noExplicitConstructor
	Expected(const char *text) : texts{ text } {}
	// cppcheck-suppress noExplicitConstructor
	Expected(std::string text) : texts{ std::move(text) } {}
	Expected(std::initializer_list<std::string> any) : texts(any) {}
	std::vector<std::string> texts;
};

struct Case {
	const char *name;
	harness::Options options;
	Expected out;
	std::string err;
	int status = -1; // the exit code; -1 when a signal must end it
	int signal = 0;
	// What the case asks beyond the classic exercise, which a sound
	// textbook solution passes; null for a case of the classic exercise.
	const char *robust = nullptr;
};

// "classic" or "robust".
const char *grade(const Case &c);

void PrintTo(const Case &c, std::ostream *os);

// What perror(call) prints for error.
std::string error_line(const char *call, int error);

// Whether the case checks the pid of the program's child.
bool needs_child(const Case &c);
// Why the case cannot be checked here; empty when it can.
std::string cannot_check(const Case &c);

// Runs the program as the case says; empty if it did all the case asks,
// else a report of what it did instead, for a person to read.
std::string check_case(const std::string &program, const Case &c);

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
