/*
 * Signals every process it may: SIGKILL to all (kill(-1)), and SIGCONT to
 * its parent, which a process of the same session may always send.
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

static void
tell(const char *what, int result)
{
	printf("%s: %s\n", what, result == 0 ? "sent" : strerror(errno));
}

int
main(void)
{
	tell("SIGCONT to the parent", kill(getppid(), SIGCONT));
	tell("SIGKILL to all", kill(-1, SIGKILL));
	return 0;
}
