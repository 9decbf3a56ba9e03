/*
 * Holds more memory than any one process's bound keeps it from: eight
 * children, each touching 200 MiB at once, and says whether all could.
 */
#include <sys/wait.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main(void)
{
	const size_t size = (size_t)200 << 20;
	int held = 0;

	for (int i = 0; i < 8; i++)
		if (fork() == 0) {
			/* volatile: the stores are the point, not a dead end. */
			volatile char *p = malloc(size);

			if (p == NULL)
				_exit(1);
			for (size_t at = 0; at < size; at += 4096)
				p[at] = 1;
			usleep(100000);
			_exit(0);
		}
	for (int status; wait(&status) != -1;)
		held += WIFEXITED(status) && WEXITSTATUS(status) == 0;
	printf("%s\n", held == 8 ? "all held 200 MiB" : "not all held 200 MiB");
	return 0;
}
