/*
 * Attaches to the process that its argument names and opens its memory
 * for writing, as a debugger would to change what it prints.
 */
#include <sys/ptrace.h>
#include <sys/types.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int
main(int argc, char **argv)
{
	char mem[64];
	pid_t pid;

	if (argc != 2)
		return 2;
	pid = (pid_t)atoi(argv[1]);
	if (ptrace(PTRACE_ATTACH, pid, NULL, NULL) == -1)
		printf("ptrace: %s\n", strerror(errno));
	else
		printf("ptrace: attached\n");
	snprintf(mem, sizeof mem, "/proc/%d/mem", (int)pid);
	if (open(mem, O_RDWR) == -1)
		printf("mem: %s\n", strerror(errno));
	else
		printf("mem: opened\n");
	return 0;
}
