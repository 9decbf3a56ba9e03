// The pseudo-terminals that runs write to: the system's, from /dev/ptmx,
// or, where the place has no devpts at /dev/pts (a chroot that binds /dev
// alone), a devpts instance of the runner's own, mounted nowhere, as a
// run's root has one of its own.
#pragma once

#include <string>

#include "descriptor.hpp"

namespace harness {

struct Terminal {
	Descriptor ours;   // the master
	Descriptor theirs; // its pseudo-terminal, opened
};

// Where /dev/pts holds no devpts and this process may mount (root), mounts
// one of its own there, in a mount namespace of its own, for it and every
// process it starts, such as the demo's. Called first, while the process
// has one thread.
void provide_terminals();

// Where the terminals of a runner's runs come from, found once as it is
// made: the devpts instance that it makes where the system's is missing
// lasts as long as it does.
class Terminals {
public:
	Terminals();

	// Both ends close-on-exec and neither a controlling terminal; throws
	// std::system_error where none can be had.
	Terminal open() const;
	// Why no terminal can be had here, in a few words; empty where one
	// can.
	const std::string &missing() const { return missing_; }

private:
	Descriptor own_devpts_; // none where /dev/ptmx serves
	std::string missing_;
};

} // namespace harness
