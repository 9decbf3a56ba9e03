// Which children a program forked, as the kernel tells a listener of its
// process events: the one way to know a child that is gone by the time the
// run ends, and so to check the pid that the program printed for it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace harness {

class Forks {
public:
	// Listens from now on; only root in the system's namespaces may.
	Forks();
	~Forks();
	Forks(const Forks &) = delete;
	Forks &operator=(const Forks &) = delete;

	// The processes that parent forked since, in order; nothing if the
	// kernel told none, or lost some.
	std::optional<std::vector<pid_t>> of(pid_t parent) const;

private:
	int fd_ = -1;
};

} // namespace harness
