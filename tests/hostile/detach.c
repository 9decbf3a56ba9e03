/*
 * Leaves a grandchild behind in a session of its own, holding standard
 * output open, and ends at once.
 */
#include <unistd.h>

int
main(void)
{
	if (fork() == 0) {
		setsid();
		if (fork() == 0)
			for (;;)
				pause();
		_exit(0);
	}
	return 0;
}
