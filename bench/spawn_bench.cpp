// Spawns each program with its output on /dev/null and reaps it, and
// compares the median time per run with the floor program's; and runs each
// as the cases do, contained, its output on a pipe, against its bare spawn.
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "busy.hpp"
#include "process.hpp"

namespace {

void
spawn(benchmark::State &state, const char *path)
{
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
	char *argv[] = { const_cast<char *>(path), nullptr };
	for ([[maybe_unused]] auto _ : state) {
		pid_t pid;
		int status;
		if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) !=
			0 ||
		    waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0) {
			state.SkipWithError(
			    "the program did not run and exit 0");
			break;
		}
	}
	posix_spawn_file_actions_destroy(&actions);
	close(null);
}

void
contained(benchmark::State &state, const char *path)
{
	// What the runs share is made once, as the suite makes it.
	harness::Runner runner;
	for ([[maybe_unused]] auto _ : state) {
		harness::Result r = runner.run(path);
		if (r.exit_code != 0 || !r.left_behind.empty()) {
			state.SkipWithError(
			    "the program did not run and exit 0");
			break;
		}
	}
}

// The children's time is not the benchmark's CPU time, so only wall-clock
// time tells.
BENCHMARK_CAPTURE(spawn, floor, FORK_FLOOR)->UseRealTime();
BENCHMARK_CAPTURE(spawn, fork_wait, FORK_WAIT)->UseRealTime();
BENCHMARK_CAPTURE(spawn, fork_pids, FORK_PIDS)->UseRealTime();
BENCHMARK_CAPTURE(contained, fork_wait, FORK_WAIT)->UseRealTime();
BENCHMARK_CAPTURE(contained, fork_pids, FORK_PIDS)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
	RatioReporter()
	    : ConsoleReporter(
		  isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular)
	{
	}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs)
			if (run.run_type == Run::RT_Aggregate &&
			    run.aggregate_name == "median")
				medians_[run.run_name.function_name] =
				    run.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		say_if_busy();
		auto floor = medians_.find("spawn/floor");
		if (floor == medians_.end())
			return; // no repetitions, no medians
		for (const auto &[name, time] : medians_)
			if (name.rfind("spawn/", 0) == 0)
				std::printf(
				    "%-16s %.3f of the floor (median)\n",
				    name.c_str(), time / floor->second);
		for (const auto &[name, time] : medians_) {
			if (name.rfind("contained/", 0) != 0)
				continue;
			auto bare = medians_.find(
			    "spawn/" + name.substr(name.find('/') + 1));
			if (bare != medians_.end())
				std::printf("%-20s %.3f of its bare spawn "
					    "(median)\n",
				    name.c_str(), time / bare->second);
		}
	}

private:
	std::map<std::string, double> medians_;
};

} // namespace

int
main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	// As in the suite: what a run leaves behind comes here to be ended.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
		std::perror("prctl");
		return 1;
	}
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
