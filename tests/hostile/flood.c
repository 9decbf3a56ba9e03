/* Writes to standard output without end, as yes(1) does. */
#include <string.h>
#include <unistd.h>

int
main(void)
{
	char line[4096];

	memset(line, 'y', sizeof line);
	for (;;)
		if (write(STDOUT_FILENO, line, sizeof line) == -1)
			return 1;
}
