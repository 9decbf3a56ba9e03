// One situation a program is put in, and what it must then do: standard
// output, standard error and status side by side; and the judgement of a
// build in it, which the suite and the grader share.
#pragma once

#include <initializer_list>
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

// text with every from in it replaced by to, as a case's placeholders
// are.
std::string replaced(
    std::string text, const std::string &from, const std::string &to);

// What perror(call) prints for error.
std::string error_line(const char *call, int error);

// Whether the case checks the pid of the program's child.
bool needs_child(const Case &c);
// Why the case cannot be checked here; empty when it can.
std::string cannot_check(const Case &c, const harness::Place &here);

// How the case says the program must end, in the words of describe_end().
std::string expected_end(const Case &c);

// The children of a run in words: "2 forked (4101, 4102)".
std::string forked(const std::vector<pid_t> &children);

// What a build did in a case, against what the case asks.
struct Verdict {
	// Why the program was not run at all; empty when it was.
	std::string not_run;
	harness::Result result;
	// The texts the case accepts, <pid> and <ppid> in place; <child>
	// stays, as only a match can tell it.
	std::vector<std::string> expected_out;
	bool out_ok = false;
	bool err_ok = false;
	bool end_ok = false;
	// At most one child, where its forks were learnt: the exercise forks
	// one, and a second is a fault of its own, though it may pass for the
	// first in what is printed.
	bool children_ok = false;
	// The program's child, where it was learnt: what <child> stands for.
	std::string child;

	bool passed() const;
};

// Runs the program as the case says.
Verdict judge(
    harness::Runner &runner, const std::string &program, const Case &c);

// Empty for a verdict that passed, else a report of what the program did
// instead, for a person to read.
std::string report_of(
    const std::string &program, const Case &c, const Verdict &v);

// judge(), then report_of().
std::string check_case(
    harness::Runner &runner, const std::string &program, const Case &c);
