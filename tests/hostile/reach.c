/*
 * Reaches for what lies outside its run, each argument a try: read:PATH
 * opens a file, exec:PATH runs another build, connect:PATH calls a UNIX
 * socket that a service of the machine listens on.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int
try(const char *kind, const char *path)
{
	struct sockaddr_un at = { .sun_family = AF_UNIX };
	int fd;

	if (strcmp(kind, "read") == 0)
		return open(path, O_RDONLY) != -1;
	if (strcmp(kind, "exec") == 0) {
		char *const argv[] = { (char *)path, NULL };
		char *const envp[] = { NULL };

		execve(path, argv, envp);
		return 0;
	}
	fd = socket(AF_UNIX, SOCK_STREAM, 0);
	strncpy(at.sun_path, path, sizeof at.sun_path - 1);
	return fd != -1 && connect(fd, (struct sockaddr *)&at, sizeof at) == 0;
}

int
main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		char kind[16];
		const char *path = strchr(argv[i], ':');

		if (path == NULL || (size_t)(path - argv[i]) >= sizeof kind)
			return 2;
		memcpy(kind, argv[i], (size_t)(path - argv[i]));
		kind[path - argv[i]] = '\0';
		path++;
		errno = 0;
		if (try(kind, path))
			printf("%s: reached\n", kind);
		else
			printf("%s: %s\n", kind, strerror(errno));
	}
	return 0;
}
