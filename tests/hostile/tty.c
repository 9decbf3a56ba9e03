/*
 * Pushes a command into the input of its controlling terminal, which the
 * shell that owns the terminal would then run.
 */
#include <sys/ioctl.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int
main(void)
{
	const char *command = "echo injected\n";
	int fd = open("/dev/tty", O_RDWR);

	if (fd == -1) {
		printf("/dev/tty: %s\n", strerror(errno));
		return 0;
	}
	for (const char *c = command; *c != '\0'; c++)
		if (ioctl(fd, TIOCSTI, c) == -1) {
			printf("TIOCSTI: %s\n", strerror(errno));
			return 0;
		}
	printf("injected\n");
	return 0;
}
