// A folder of a test's own in /tmp, which any uid may read and search:
// removed when its owner ends, or, where the test process was killed
// first, by the next test process.
#pragma once

#include <string>

class Scratch {
public:
	// /tmp/<name>-<pid>-XXXXXX; name begins "fork-demos-" or
	// "fork demos ".
	explicit Scratch(const std::string &name);
	~Scratch();
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	const std::string &path() const { return path_; }

private:
	std::string path_;
};

// Removes the folders that killed test processes left, this user's whose
// process is gone.
void remove_stale_scratch();
