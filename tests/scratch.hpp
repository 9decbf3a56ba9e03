// A folder of a test's own in /tmp, which any uid may read and search
// unless a mode says otherwise: removed when its owner ends, or, where the
// test process was killed first, by the next test process. A folder that
// cannot be made is an exception that names the call, the path and the
// errno, as "mkdtemp /tmp/...: No space left on device".
#pragma once

#include <sys/types.h>

#include <string>

class Scratch {
public:
	// /tmp/<name>-<pid>-XXXXXX; name begins "fork-demos-" or
	// "fork demos ".
	explicit Scratch(const std::string &name, mode_t mode = 0755);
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
