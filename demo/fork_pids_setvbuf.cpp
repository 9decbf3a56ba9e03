// fork_pids with one change, for the demo: standard output line-buffered
// by setvbuf before its first use, on a pipe or a file too.
#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main()
{
	if (setvbuf(stdout, nullptr, _IOLBF, 0) != 0) {
		perror("setvbuf");
		exit(1);
	}
	printf("all'inizio sono il processo genitore con pid %d\n", getpid());
	pid_t pid = fork();
	if (pid == -1) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
		printf("sono il processo figlio con pid %d e genitore %d\n",
		    getpid(), getppid());
		// The flush that exit would do, checked.
		if (fflush(stdout) == EOF || ferror(stdout) != 0) {
			perror("write");
			exit(1);
		}
		exit(0);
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
