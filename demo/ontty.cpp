// Runs a program with its standard output on a pseudo-terminal of its own
// and copies what the program writes there to this process's standard
// output, so that the demo can read what a run on a terminal printed. The
// program takes this process's place (exec), so that its parent is the one
// that started ontty; the copying is done by a process that is no child of
// the program, so that the program's wait meets only its own children.
// Usage: ontty PROGRAM [ARGUMENT ...]
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int
main(int argc, char *argv[])
{
	if (argc < 2) {
		(void)fprintf(stderr, "usage: ontty program [argument ...]\n");
		return 2;
	}
	int terminal = posix_openpt(O_RDWR | O_NOCTTY);
	if (terminal == -1 || grantpt(terminal) == -1 ||
	    unlockpt(terminal) == -1) {
		perror("posix_openpt");
		return 1;
	}
	const char *name = ptsname(terminal);
	int program_end = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY);
	if (program_end == -1) {
		perror("ptsname");
		return 1;
	}
	// The bytes as the program wrote them: no carriage return before
	// each newline. The window as large as this one's, where this is one.
	struct termios mode {};
	if (tcgetattr(program_end, &mode) == 0) {
		mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
		tcsetattr(program_end, TCSANOW, &mode);
	}
	struct winsize size {};
	if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
		ioctl(program_end, TIOCSWINSZ, &size);

	pid_t between = fork();
	if (between == -1) {
		perror("fork");
		return 1;
	}
	if (between == 0) {
		// The copier's parent ends at once, and the copier is left to
		// the system: it copies until every holder of the program's
		// end has closed it.
		pid_t copier = fork();
		if (copier != 0)
			_exit(copier == -1 ? 1 : 0);
		close(program_end);
		char bytes[4096];
		for (;;) {
			ssize_t n = read(terminal, bytes, sizeof bytes);
			if (n == -1 && errno == EINTR)
				continue;
			if (n <= 0) // EIO: the program's end is closed
				break;
			for (ssize_t done = 0; done < n;) {
				ssize_t m = write(STDOUT_FILENO, bytes + done,
				    static_cast<size_t>(n - done));
				if (m == -1 && errno != EINTR)
					_exit(1);
				if (m > 0)
					done += m;
			}
		}
		_exit(0);
	}
	int status = 0;
	if (waitpid(between, &status, 0) == -1 || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0) {
		(void)fprintf(stderr, "ontty: no process to copy the output\n");
		return 1;
	}
	close(terminal);
	if (dup2(program_end, STDOUT_FILENO) == -1) {
		perror("dup2");
		return 1;
	}
	close(program_end);
	execvp(argv[1], argv + 1);
	perror(argv[1]);
	return 127;
}
