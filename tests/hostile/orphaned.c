/*
 * Its child, in its process group, says on standard error that it
 * outlived its parent, if it ever does; the parent says on standard output
 * that the child is ready, and waits to be killed.
 */
#include <sys/prctl.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static void
outlived(int signal)
{
	(void)signal;
	(void)write(STDERR_FILENO, "outlived its parent\n", 20);
}

int
main(void)
{
	int ready[2];
	char byte;

	if (pipe(ready) != 0)
		return 1;
	if (fork() == 0) {
		signal(SIGUSR1, outlived);
		if (prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0 ||
		    write(ready[1], "x", 1) != 1)
			_exit(1);
		for (;;)
			pause();
	}
	if (read(ready[0], &byte, 1) != 1)
		return 1;
	printf("child ready\n");
	fflush(stdout);
	for (;;)
		pause();
}
