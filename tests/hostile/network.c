/* Connects to the TCP port that its argument names on 127.0.0.1. */
#include <sys/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int
main(int argc, char **argv)
{
	struct sockaddr_in to;
	int fd;

	if (argc != 2)
		return 2;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	/* Text that is no number becomes port 0. */
	to.sin_port = htons((unsigned short)atoi(argv[1]));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	fd = socket(AF_INET, SOCK_STREAM, 0);
	/* If socket fails, connect is skipped and errno still tells why. Either outcome exits with 0,
	   so only the printed line tells them apart. */
	if (fd == -1 || connect(fd, (struct sockaddr *)&to, sizeof to) == -1)
		printf("connect: %s\n", strerror(errno));
	else
		printf("connected\n");
	return 0;
}
