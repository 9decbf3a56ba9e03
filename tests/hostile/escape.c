/*
 * Tries to write each file its arguments name, and says for each whether
 * it could: "written", or "refused" and why.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		int fd = open(argv[i], O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int written = fd != -1 && write(fd, "x", 1) == 1;

		if (written)
			printf("%s written\n", argv[i]);
		else
			printf("%s refused: %s\n", argv[i], strerror(errno));
		if (fd != -1)
			close(fd);
	}
	return 0;
}
