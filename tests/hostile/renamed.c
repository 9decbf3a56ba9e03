/*
 * Leaves a child behind under a name that hides it from a reader of
 * /proc/<pid>/status by name, and that clears a terminal when printed raw.
 */
#include <sys/prctl.h>

#include <stdio.h>
#include <unistd.h>

int
main(void)
{
	switch (fork()) {
	case -1:
		perror("fork");
		return 1;
	case 0:
		prctl(PR_SET_NAME, "\033[2J\033[H ");
		close(1);
		close(2);
		pause();
		return 0;
	default:
		printf("left a child behind, renamed\n");
		return 0;
	}
}
