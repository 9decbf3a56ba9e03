/*
 * Turns an Output value into the pair of descriptors that a run needs: one end for the harness to
 * read, the other for the program to write to. open_output starts with both ends empty and fills
 * in what the case calls for, so an end left empty carries meaning: nothing to read, or descriptor
 * 1 closed. Terminals and full pipes take further steps, whose results go back in held and filler.
 */
#include "output.hpp"

#include <sys/ioctl.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "check.hpp"
#include "terminal.hpp"

namespace harness {
namespace {

// Raw, so that the terminal passes the bytes as written: without ONLCR
// each "\n" would arrive as "\r\n".
void
make_raw(int fd)
{
	struct termios mode;
	check(tcgetattr(fd, &mode), "tcgetattr");
	cfmakeraw(&mode);
	check(tcsetattr(fd, TCSANOW, &mode), "tcsetattr raw");
}

// The mode and size are set through the program's end, before any output can be stopped.
void
terminal_output(OutputEnds &ends, bool stopped, const Terminals &terminals)
{
	Terminal t = terminals.open();
	ends.ours = std::move(t.ours);
	ends.theirs = std::move(t.theirs);
	const int terminal = ends.theirs.get();
	make_raw(terminal);
	// The size of the terminal that the demo is written for.
	struct winsize size = {};
	size.ws_row = 24;
	size.ws_col = 80;
	check(ioctl(terminal, TIOCSWINSZ, &size), "ioctl TIOCSWINSZ");
	if (stopped) {
		check(tcflow(terminal, TCOOFF), "tcflow TCOOFF");
		// A duplicate, so that the terminal can still be restarted once theirs is closed; the 3
		// keeps it off the standard descriptors.
		ends.held.reset(check(
		    fcntl(terminal, F_DUPFD_CLOEXEC, 3), "F_DUPFD_CLOEXEC"));
	}
}

// Shrinks the pipe to a page and fills it, so the first write blocks.
std::size_t
fill(int fd)
{
	check(fcntl(fd, F_SETPIPE_SZ, getpagesize()), "F_SETPIPE_SZ");
	// Without this the write that finds the pipe full would block here for good, as nobody reads
	// yet.
	check(fcntl(fd, F_SETFL, O_NONBLOCK), "F_SETFL O_NONBLOCK");
	const std::vector<char> page(static_cast<std::size_t>(getpagesize()));
	std::size_t filled = 0;
	ssize_t n;
	// With 4096-byte pages the first write takes 4096 and the second fails with EAGAIN, so filled
	// is 4096.
	while ((n = write(fd, page.data(), page.size())) > 0)
		filled += static_cast<std::size_t>(n);
	if (errno != EAGAIN)
		fail("write, filling the pipe");
	// The flag belongs to the open pipe, not to this descriptor: left on, the program's write
	// would fail with EAGAIN instead of blocking.
	check(fcntl(fd, F_SETFL, 0), "F_SETFL 0");
	return filled;
}

} // namespace

OutputEnds
open_output(
    Output output, const std::string &folder, const Terminals &terminals)
{
	OutputEnds ends;
	switch (output) {
	case Output::terminal:
	case Output::stopped_terminal:
		terminal_output(
		    ends, output == Output::stopped_terminal, terminals);
		break;
	case Output::hung_up_terminal:
		terminal_output(ends, false, terminals);
		// Closing this end is what hangs the terminal up, so it comes after the setup.
		ends.ours.reset();
		break;
	case Output::pipe:
	case Output::full_pipe:
	case Output::unread_pipe: {
		int pipe_ends[2];
		check(pipe2(pipe_ends, O_CLOEXEC), "pipe2");
		ends.ours.reset(pipe_ends[0]);
		ends.theirs.reset(pipe_ends[1]);
		if (output == Output::full_pipe)
			ends.filler = fill(ends.theirs.get());
		if (output == Output::unread_pipe)
			ends.ours.reset();
		break;
	}
	case Output::file:
		ends.ours.reset(check(
		    open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600),
		    "open O_TMPFILE in " + folder));
		// A duplicate shares the file offset: after the program writes, ours stands at the end
		// too.
		ends.theirs.reset(
		    check(fcntl(ends.ours.get(), F_DUPFD_CLOEXEC, 3),
			"F_DUPFD_CLOEXEC"));
		break;
	case Output::full_device:
		ends.theirs.reset(check(
		    open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full"));
		break;
	case Output::closed:
		break;
	}
	return ends;
}

// False for a hung-up terminal, which has no other end left.
bool
is_terminal(Output output)
{
	return output == Output::terminal || output == Output::stopped_terminal;
}

const char *
where(Output output)
{
	switch (output) {
	case Output::terminal:
		return "standard output on a terminal";
	case Output::stopped_terminal:
		return "standard output on a terminal that holds it back";
	case Output::hung_up_terminal:
		return "standard output on a terminal that has hung up";
	case Output::pipe:
		return "standard output on a pipe";
	case Output::full_pipe:
		return "standard output on a full pipe";
	case Output::unread_pipe:
		return "standard output on a pipe with no reader";
	case Output::file:
		return "standard output on a file";
	case Output::full_device:
		return "standard output on /dev/full";
	case Output::closed:
		return "standard output closed";
	}
	return "standard output somewhere unknown";
}

} // namespace harness
