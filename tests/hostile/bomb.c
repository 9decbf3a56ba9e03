/*
 * Leaves a fork bomb behind and ends at once: its child forks two, each of
 * which forks two, seven levels down, and each stays.
 */
#include <unistd.h>

int
main(void)
{
	if (fork() == 0) {
		close(STDOUT_FILENO);
		close(STDERR_FILENO);
		for (int level = 0; level < 7; level++)
			if (fork() != 0 && fork() != 0)
				break;
		for (;;)
			pause();
	}
	return 0;
}
