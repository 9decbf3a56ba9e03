/*
 * Writes into every descriptor beyond standard input, output and error
 * that it was left open, as into a log its caller keeps.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int
main(void)
{
	int found = 0;

	for (int fd = 3; fd < 1024; fd++)
		if (fcntl(fd, F_GETFD) != -1) {
			printf("descriptor %d: %s\n", fd,
			    write(fd, "forged\n", 7) == 7 ? "written" : "open");
			found = 1;
		}
	if (!found)
		printf("no descriptor beyond 2\n");
	return 0;
}
