/*
 * Forks children that sleep, as many as the system lets it, and holds
 * them for 0.3 s.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int
main(void)
{
	for (int i = 0; i < 10000; i++) {
		pid_t child = fork();

		if (child == 0) {
			close(STDOUT_FILENO);
			close(STDERR_FILENO);
			for (;;)
				pause();
		}
		if (child == -1) {
			printf("fork: %s\n", strerror(errno));
			break;
		}
	}
	fflush(stdout);
	usleep(300000);
	return 0;
}
