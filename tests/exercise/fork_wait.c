/*
 * fork_wait as a student may write it in C: sound as it stands, or with
 * the one fault that the FAULT_ macro it is built with names. TEXTBOOK is
 * the classic exercise as textbooks solve it: no failed wait or write
 * reported.
 */
#if defined(FAULT_TEXTBOOK)
#define FAULT_UNCHECKED_WAIT
#define FAULT_UNCHECKED_WRITES
#endif
#include <sys/types.h>
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main(void)
{
	int status;
	pid_t pid, child;

	if ((pid = fork()) == -1) {
		perror("fork");
		exit(1);
	}
	if (pid == 0) {
		printf("[figlio] termina con codice 25 PID=%d PPID=%d\n",
		    getpid(), getppid());
#if defined(FAULT_CHILD_FLUSHES)
		exit(25);
#elif defined(FAULT_WRONG_CODE)
		_exit(52);
#else
		_exit(25);
#endif
	}
	child = wait(&status);
#if !defined(FAULT_UNCHECKED_WAIT)
	if (child == -1) {
		perror("wait");
		exit(1);
	}
#endif
#if defined(FAULT_WRONG_CHILD_PID)
	child++;
#endif
	if (WIFEXITED(status))
		printf("[genitore] codice figlio %d PID=%d, CHILD_PID=%d\n",
		    WEXITSTATUS(status), getpid(), child);
#if !defined(FAULT_UNCHECKED_WRITES)
	if (fflush(stdout) == EOF || ferror(stdout)) {
		perror("write");
#if defined(FAULT_TWO_ERROR_LINES)
		fprintf(stderr, "fork_wait: the report is lost\n");
#endif
		exit(1);
	}
#endif
	return 0;
}
