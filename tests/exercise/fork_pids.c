/*
 * fork_pids as a student may write it in C: sound as it stands, or with
 * the one fault that the FAULT_ macro it is built with names. TEXTBOOK is
 * the classic exercise as textbooks solve it: no failed write reported.
 */
#if defined(FAULT_TEXTBOOK)
#define FAULT_UNCHECKED_WRITES
#endif
#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void
flush_or_fail(void)
{
#if !defined(FAULT_UNCHECKED_WRITES)
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("write");
		exit(1);
	}
#endif
}

int
main(void)
{
	pid_t pid;

	printf("all'inizio sono il processo genitore con pid %d\n", getpid());
#if defined(FAULT_FLUSH_BEFORE_FORK)
	fflush(stdout);
#endif
	if ((pid = fork()) == -1) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
#if defined(FAULT_WRONG_CHILD_PID)
		printf("sono il processo figlio con pid %d e genitore %d\n",
		    getpid() + 1, getppid());
#else
		printf("sono il processo figlio con pid %d e genitore %d\n",
		    getpid(), getppid());
#endif
#if defined(FAULT_CHILD_LOSES_BUFFER)
		_exit(0);
#else
		flush_or_fail();
		exit(0);
#endif
	}
	printf("sono il processo genitore con pid %d e genitore %d\n", getpid(),
	    getppid());
#if defined(FAULT_NO_WAIT)
#elif defined(FAULT_UNCHECKED_WAIT)
	wait(NULL);
#else
	if (wait(NULL) == -1) {
		perror("wait");
		exit(1);
	}
#endif
	flush_or_fail();
	return 0;
}
