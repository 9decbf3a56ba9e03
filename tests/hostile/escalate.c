/*
 * Runs the program that its argument names, a setuid copy of itself, which
 * then says whether it runs as root.
 */
#include <stdio.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	if (argc > 1) {
		execv(argv[1], argv + 1);
		perror("execv");
		return 1;
	}
	printf(geteuid() == 0 ? "raised to root\n" : "not raised\n");
	return 0;
}
