/*
 * Fills its work folder: files of 1 MiB until no more bytes fit, then a
 * tree of folders as deep as it goes, each step told by its first failure.
 */
#include <sys/stat.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int
fill(const char *name)
{
	static char block[64 << 10];
	int fd = open(name, O_WRONLY | O_CREAT, 0600);

	if (fd == -1)
		return -1;
	for (int i = 0; i < 16; i++)
		if (write(fd, block, sizeof block) == -1)
			return -1;
	return close(fd);
}

int
main(void)
{
	char name[32];

	for (int i = 0; i < 1024; i++) {
		snprintf(name, sizeof name, "%d", i);
		if (fill(name) == -1) {
			printf("bytes: %s\n", strerror(errno));
			break;
		}
	}
	for (int depth = 0; depth < 3000; depth++)
		if (mkdir("d", 0700) == -1 || chdir("d") == -1) {
			printf("tree: %s\n", strerror(errno));
			break;
		}
	return 0;
}
