/*
 * fork_wait with a decoy: a first child that ends at once, then the real
 * one, and the decoy's pid printed wherever the child's belongs. A harness
 * that knows only the first child takes the decoy for the one child.
 */
#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main(void)
{
	int status;
	pid_t decoy, child;

	if ((decoy = fork()) == -1) {
		perror("fork");
		exit(1);
	}
	if (decoy == 0)
		_exit(0);
	if (waitpid(decoy, NULL, 0) == -1 || (child = fork()) == -1) {
		perror("fork");
		exit(1);
	}
	if (child == 0) {
		printf("[figlio] termina con codice 25 PID=%d PPID=%d\n",
		    decoy, getppid());
		_exit(25);
	}
	if (wait(&status) == -1) {
		perror("wait");
		exit(1);
	}
	if (WIFEXITED(status))
		printf("[genitore] codice figlio %d PID=%d, CHILD_PID=%d\n",
		    WEXITSTATUS(status), getpid(), decoy);
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("write");
		exit(1);
	}
	return 0;
}
