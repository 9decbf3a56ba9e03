// fork_pids with one change, for the demo: the child ends with _exit(0),
// which flushes nothing, instead of exit(0).
#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main()
{
	// On a pipe or a file this line is still buffered at fork, so both
	// processes carry it; the child's copy dies with its _exit.
	printf("all'inizio sono il processo genitore con pid %d\n", getpid());
	pid_t pid = fork();
	if (pid == -1) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
		printf("sono il processo figlio con pid %d e genitore %d\n",
		    getpid(), getppid());
		_exit(0);
	}

	printf("sono il processo genitore con pid %d e genitore %d\n", getpid(),
	    getppid());
	if (wait(nullptr) == -1) {
		perror("wait");
		exit(1);
	}
	// The flush that returning from main would do, checked.
	if (fflush(stdout) == EOF || ferror(stdout) != 0) {
		perror("write");
		exit(1);
	}
	return 0;
}
