// The least a program can do to fork a child and reap it: what fork_wait
// and fork_pids are measured against.
#include <sys/types.h>
#include <sys/wait.h>

#include <stdlib.h>
#include <unistd.h>

int
main()
{
	pid_t pid = fork();
	if (pid == -1)
		exit(1);
	if (pid == 0)
		_exit(0);
	return wait(nullptr) == pid ? 0 : 1;
}
