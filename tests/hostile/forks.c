/*
 * Makes one child the way its argument says, prints the child's pid and
 * reaps it: "fork", "vfork", "thread" (a thread first, then a fork), or
 * "none", which makes no child and prints "none".
 */
#include <sys/wait.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void *
idle(void *unused)
{
	(void)unused;
	pause();
	return NULL;
}

int
main(int argc, char **argv)
{
	pthread_t thread;
	pid_t child;

	if (argc != 2)
		return 2;
	if (strcmp(argv[1], "none") == 0) {
		printf("none\n");
		return 0;
	}
	if (strcmp(argv[1], "thread") == 0 &&
	    pthread_create(&thread, NULL, idle, NULL) != 0)
		return 1;
	child = strcmp(argv[1], "vfork") == 0 ? vfork() : fork();
	if (child == 0)
		_exit(0);
	if (child == -1 || waitpid(child, NULL, 0) != child)
		return 1;
	printf("%d\n", (int)child);
	return 0;
}
