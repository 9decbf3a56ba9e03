// A student's program built, the compiler contained and bounded as any run
// of the cases is; and a program placed where the runs take it from.
#pragma once

#include <string>

#include "runner.hpp"
#include "submission.hpp"

struct Compiled {
	bool ok = false;
	std::string program;  // its bytes
	std::string messages; // the compiler's first lines, or why it failed
};

// What a worker needs to build p, as its request: "compile", then the
// program's name, what builds it, its files and its sources.
std::string build_request(const Program &p);

// Builds the program of a build_request() from its files, which reach
// the run on its standard input and nowhere else: cc or c++ -O2 -Wall on
// its sources, or make or cmake in its folder. In a worker.
Compiled compiled(harness::Runner &runner, const std::string &request);

// The program's bytes as a file of its own in a folder of its own under
// scratch, which the grader alone may read; its path.
std::string placed(
    const std::string &scratch, const Program &p, const std::string &bytes);
