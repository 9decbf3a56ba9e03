// A student's source built into a program, the compiler contained and
// bounded as any run of the cases is.
#pragma once

#include <filesystem>
#include <string>

struct Compiled {
	bool ok = false;
	std::string program;  // its bytes
	std::string messages; // the compiler's first lines, or why it failed
};

// A copy of source in a folder of its own under scratch, which any uid
// may read: a run has a uid of its own, and the student's folder may be
// closed to it.
std::filesystem::path staged(
    const std::string &source, const std::filesystem::path &scratch);

// Runs compiler -O2 on the staged source; in a job's own process.
Compiled compiled(
    const std::string &compiler, const std::filesystem::path &staged);
