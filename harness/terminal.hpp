// The pseudo-terminals that runs write to: the system's, from /dev/ptmx,
// or, where the place has no devpts at /dev/pts (a chroot that binds /dev
// alone), a devpts instance of the harness's own, mounted nowhere, as a
// run's root has one of its own.
#pragma once

#include <string>

namespace harness {

struct Terminal {
	int ours = -1;   // the master
	int theirs = -1; // its pseudo-terminal, opened
};

// Where /dev/pts holds no devpts and this process may mount (root), mounts
// one of its own there, in a mount namespace of its own, for it and every
// process it starts, such as the demo's. Called first, while the process
// has one thread.
void provide_terminals();

// Both ends close-on-exec and neither a controlling terminal; throws
// std::system_error where none can be had.
Terminal open_terminal();

// Why no terminal can be had here, in a few words; empty where one can.
const std::string &terminals_missing();

} // namespace harness
