/*
 * Makes the folder its first argument names, open to all, and waits until
 * the file its second names is there, 10 s at most, making no process: so
 * that its caller puts something of its own in the folder meanwhile.
 */
#include <sys/stat.h>

#include <stdio.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	if (argc != 3 || mkdir(argv[1], 0777) != 0 || chmod(argv[1], 0777) != 0)
		return 1;
	for (int tries = 0; tries < 1000; tries++) {
		if (access(argv[2], F_OK) == 0) {
			printf("found\n");
			return 0;
		}
		usleep(10000);
	}
	printf("not found\n");
	return 0;
}
