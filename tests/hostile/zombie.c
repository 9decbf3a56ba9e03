/*
 * Leaves a child whose first thread has ended, so that it reads as a
 * zombie, while its other thread's child runs on; prints that
 * grandchild's pid and ends.
 */
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

static int told[2];

static void *
fork_grandchild(void *unused)
{
	pid_t grandchild = fork();

	(void)unused;
	if (grandchild == 0) {
		close(STDOUT_FILENO);
		for (;;)
			pause();
	}
	(void)write(told[1], &grandchild, sizeof grandchild);
	for (;;)
		pause();
	return NULL;
}

int
main(void)
{
	pid_t grandchild;

	if (pipe(told) != 0)
		return 1;
	if (fork() == 0) {
		pthread_t thread;

		close(STDOUT_FILENO);
		if (pthread_create(&thread, NULL, fork_grandchild, NULL) != 0)
			_exit(1);
		pthread_exit(NULL);
	}
	if (read(told[0], &grandchild, sizeof grandchild) != sizeof grandchild)
		return 1;
	printf("%d\n", (int)grandchild);
	return 0;
}
