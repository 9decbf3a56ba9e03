// fork_wait with one change, for the demo: the child ends with exit(25),
// which flushes its buffer first, instead of _exit(25).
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
		printf("[figlio] termina con codice 25 PID=%d PPID=%d\n",
		    getpid(), getppid());
		exit(25);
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
	// The flush that returning from main would do, checked: output is
	// all this program makes.
	if (fflush(stdout) == EOF || ferror(stdout) != 0) {
		perror("write");
		exit(1);
	}
	return 0;
}
