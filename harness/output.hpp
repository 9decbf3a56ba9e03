// Where a run's standard output goes, made ready before fork.
#pragma once

#include <cstddef>
#include <string>

#include "descriptor.hpp"
#include "terminal.hpp"

namespace harness {

enum class Output {
	terminal,         // a pseudo-terminal of 80x24 in raw mode
	stopped_terminal, // the same, its output suspended until finish()
	hung_up_terminal, // its other end closed: every write fails with EIO
	pipe,
	full_pipe,   // a one-page pipe, already full; finish() drops the filler
	unread_pipe, // a pipe whose reading end is already closed
	file,
	full_device, // /dev/full: every write fails with ENOSPC
	closed,      // no descriptor 1 at all
};

// The output from both sides.
struct OutputEnds {
	Descriptor ours; // what the harness reads; none for nothing to read
	Descriptor
	    theirs;      // the program's descriptor 1; none to leave it closed
	Descriptor held; // a stopped terminal, kept to restart it
	std::size_t filler = 0;
};

// A file output is made in folder, unnamed.
OutputEnds open_output(
    Output output, const std::string &folder, const Terminals &terminals);

bool is_terminal(Output output);

// The output in words: "standard output on a pipe", ...
const char *where(Output output);

} // namespace harness
