// Whether the machine was busy while a benchmark ran: a load above the
// processors' count slows every run, so the times are then no measure.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>

inline void
say_if_busy()
{
	double load = 0;
	std::ifstream("/proc/loadavg") >> load;
	const long processors = sysconf(_SC_NPROCESSORS_ONLN);
	if (processors > 0 && load > static_cast<double>(processors))
		std::printf("The machine was busy (a load of %.1f on %ld "
			    "processors): these times are slower than on an "
			    "idle one.\n",
		    load, processors);
}
