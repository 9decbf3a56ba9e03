#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main()
{
	pid_t pid = fork();
	if (pid == -1) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
		// _exit, not exit: on a pipe or a file the line is still
		// buffered and dies with the child, which is what this program
		// shows.
		printf("[figlio] termina con codice 25 PID=%d PPID=%d\n",
		    getpid(), getppid());
		_exit(25);
	}

	int status;
	pid_t child = wait(&status);
	if (child == -1) {
		perror("wait");
		exit(1);
	}
	if (WIFEXITED(status))
		printf("[genitore] codice figlio %d PID=%d, CHILD_PID=%d\n",
		    WEXITSTATUS(status), getpid(), child);
	return 0;
}
