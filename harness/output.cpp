#include "output.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "terminal.hpp"

namespace harness {
namespace {

int
check(int result, const char *what)
{
	if (result == -1)
		throw std::system_error(errno, std::generic_category(), what);
	return result;
}

// Raw, so that the terminal passes the bytes as written: without ONLCR
// each "\n" would arrive as "\r\n".
void
make_raw(int fd)
{
	struct termios mode;
	check(tcgetattr(fd, &mode), "tcgetattr");
	cfmakeraw(&mode);
	check(tcsetattr(fd, TCSANOW, &mode), "tcsetattr");
}

void
terminal_output(OutputEnds &ends, bool stopped)
{
	const Terminal t = open_terminal();
	ends.ours = t.ours;
	ends.theirs = t.theirs;
	make_raw(ends.theirs);
	// The size of the terminal that the demo is written for.
	struct winsize size = {};
	size.ws_row = 24;
	size.ws_col = 80;
	check(ioctl(ends.theirs, TIOCSWINSZ, &size), "TIOCSWINSZ");
	if (stopped) {
		check(tcflow(ends.theirs, TCOOFF), "tcflow");
		ends.held =
		    check(fcntl(ends.theirs, F_DUPFD_CLOEXEC, 3), "dup");
	}
}

// Shrinks the pipe to a page and fills it, so the first write blocks.
std::size_t
fill(int fd)
{
	check(fcntl(fd, F_SETPIPE_SZ, getpagesize()), "F_SETPIPE_SZ");
	check(fcntl(fd, F_SETFL, O_NONBLOCK), "F_SETFL");
	const std::vector<char> page(static_cast<std::size_t>(getpagesize()));
	std::size_t filled = 0;
	ssize_t n;
	while ((n = write(fd, page.data(), page.size())) > 0)
		filled += static_cast<std::size_t>(n);
	if (errno != EAGAIN)
		check(-1, "filling the pipe");
	check(fcntl(fd, F_SETFL, 0), "F_SETFL");
	return filled;
}

} // namespace

OutputEnds
open_output(Output output, const std::string &folder)
{
	OutputEnds ends;
	switch (output) {
	case Output::terminal:
	case Output::stopped_terminal:
		terminal_output(ends, output == Output::stopped_terminal);
		break;
	case Output::hung_up_terminal:
		terminal_output(ends, false);
		close(ends.ours);
		ends.ours = -1;
		break;
	case Output::pipe:
	case Output::full_pipe:
	case Output::unread_pipe: {
		int pipe_ends[2];
		check(pipe2(pipe_ends, O_CLOEXEC), "pipe");
		ends.ours = pipe_ends[0];
		ends.theirs = pipe_ends[1];
		if (output == Output::full_pipe)
			ends.filler = fill(ends.theirs);
		if (output == Output::unread_pipe) {
			close(ends.ours);
			ends.ours = -1;
		}
		break;
	}
	case Output::file:
		ends.ours = check(
		    open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600),
		    "a file for the output");
		ends.theirs =
		    check(fcntl(ends.ours, F_DUPFD_CLOEXEC, 3), "dup");
		break;
	case Output::full_device:
		ends.theirs =
		    check(open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full");
		break;
	case Output::closed:
		break;
	}
	return ends;
}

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
