// The report of a run: what it did, and the situation and its end in
// words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "options.hpp"

namespace harness {

// What is kept of each output stream; a program that writes more is killed.
constexpr std::size_t output_bound = std::size_t{ 1 } << 20;

// A process that the program left behind, and how it was found.
struct Leftover {
	pid_t pid;
	std::string what; // "sleep, still running", ...
};

struct Result {
	std::string out;
	std::string err;
	pid_t pid = -1;
	uid_t id = 0;       // the uid and gid the program ran as
	int exit_code = -1; // -1 unless the program exited
	int signal = 0;     // 0 unless a signal ended the program
	bool timed_out = false;
	bool flooded = false; // wrote more than output_bound to a stream
	std::vector<Leftover> left_behind; // processes it did not reap
	// The program's children, in the order it forked them, where its
	// forks were traced.
	std::optional<std::vector<pid_t>> children;
	std::string work_dir;        // removed by the time run() returns
	std::string cleanup_failure; // why it was not; empty if it was
};

// The situation in words: where the output went, the arguments, what was
// refused or staged.
std::string describe(const Options &options);
// How the program ended, in words: "exit 0", "killed by signal 9", ...
std::string describe_end(const Result &result);
// text as a C string literal, control characters escaped; past a few KiB,
// its start and its end only.
std::string quoted(const std::string &text);

std::ostream &operator<<(std::ostream &os, const Result &r);

} // namespace harness
