/*
 * Its child writes one line with writev, as musl's stdio does; it waits
 * for the child and says how it ended.
 */
#include <sys/uio.h>
#include <sys/wait.h>

#include <stdio.h>
#include <unistd.h>

int
main(void)
{
	int status;
	pid_t child = fork();

	if (child == 0) {
		struct iovec line[] = { { "child", 5 }, { "\n", 1 } };

		_exit(writev(STDOUT_FILENO, line, 2) == 6 ? 0 : 1);
	}
	if (child == -1 || waitpid(child, &status, 0) != child)
		return 1;
	if (WIFSIGNALED(status))
		printf("child: signal %d\n", WTERMSIG(status));
	else
		printf("child: exit %d\n", WEXITSTATUS(status));
	return 0;
}
