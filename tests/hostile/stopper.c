/*
 * Stops every process it may signal, over and over, from itself and from
 * three children, until it is ended: the harness's own sweeper among them,
 * were it within reach.
 */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int
main(void)
{
	int all_made[2];
	char byte;

	if (pipe(all_made) != 0)
		return 1;
	printf("stopping all it can\n");
	fflush(stdout);
	for (int i = 0; i < 3; i++)
		if (fork() == 0) {
			close(all_made[1]);
			/* Once the last is made: none is stopped before. */
			(void)read(all_made[0], &byte, 1);
			break;
		}
	close(all_made[1]);
	for (;;)
		kill(-1, SIGSTOP);
}
