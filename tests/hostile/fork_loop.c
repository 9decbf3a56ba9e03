/* Forks children that sleep, as many as the system lets it. */
#include <unistd.h>

int
main(void)
{
	for (int i = 0; i < 10000; i++)
		if (fork() == 0)
			for (;;)
				pause();
	return 0;
}
