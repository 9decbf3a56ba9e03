// Prints the size of the buffer that the C library gives standard output
// on a pipe, as the demo's runs through a pipe have it: puts one byte at a
// time into standard output, made a pipe of this program's own, until the
// first bytes come through, and counts those that the buffer held before.
// Prints nothing, and ends with 1, where it cannot tell.
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

int
main()
{
	int report = dup(STDOUT_FILENO);
	int ends[2];
	if (report == -1 || pipe(ends) == -1 ||
	    dup2(ends[1], STDOUT_FILENO) == -1) {
		perror("pipe");
		return 1;
	}
	close(ends[1]);
	struct pollfd come = {};
	come.fd = ends[0];
	come.events = POLLIN;
	// A pipe holds at least 4096 bytes, and Linux's 65536: no write
	// blocks below that.
	for (long held = 0; held < 60000; ++held) {
		if (putchar('.') == EOF)
			break;
		if (poll(&come, 1, 0) == 1) {
			dprintf(report, "%ld\n", held);
			// Its buffer stays unwritten: the pipe is nobody's.
			_exit(0);
		}
	}
	_exit(1);
}
