/*
 * Asks for more System V memory and more message queues than a run's
 * bounds allow.
 */
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

int
main(void)
{
	int queues = 0;

	if (shmget(IPC_PRIVATE, (size_t)32 << 20, IPC_CREAT | 0600) == -1)
		printf("shm of 32 MiB: %s\n", strerror(errno));
	else
		printf("shm of 32 MiB: made\n");
	while (queues < 64 && msgget(IPC_PRIVATE, IPC_CREAT | 0600) != -1)
		queues++;
	printf("message queues: %d\n", queues);
	return 0;
}
