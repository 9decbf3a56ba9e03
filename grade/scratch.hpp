// The grader's folder for what it stages and builds: locked while the
// grader lives, removed when it ends, and removed by the next grader where
// a killed one left it. Not the tests' Scratch (tests/scratch.hpp), which
// tells a folder left by its pid: graders of one user may run at once in
// containers and pid namespaces whose pids this one cannot see, and only
// a lock tells a living one's folder; and a user's tool honours TMPDIR.
#pragma once

#include <string>

class Scratch {
public:
	// Under $TMPDIR, or /tmp, named fork-demos-grading-*; first removes
	// every such folder of this user's there that no living grader holds.
	Scratch();
	~Scratch();
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	const std::string &path() const { return path_; }

private:
	std::string path_;
	int lock_ = -1;
};
