// Spawns each program with its output on /dev/null and reaps it, and
// compares the median time per run with the floor program's; then runs each
// as the cases do, contained, its output on a pipe, each run paired with a
// bare spawn of it onto a pipe in the same round, so that a change of the
// machine's load lands in both.
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// The program onto a pipe, read to its end, and reaped: what a contained
// run does, without the containment.
bool
spawn_onto_pipe(const char *path)
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
	char *argv[] = { const_cast<char *>(path), nullptr };
	pid_t pid;
	const bool spawned =
	    posix_spawn(&pid, path, &actions, nullptr, argv, environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	close(ends[1]);
	char buffer[4096];
	while (read(ends[0], buffer, sizeof buffer) > 0)
		;
	close(ends[0]);
	int status;
	return spawned && waitpid(pid, &status, 0) == pid &&
	    WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double
load_average()
{
	double load = 0;
	std::ifstream("/proc/loadavg") >> load;
	return load;
}

using Clock = std::chrono::steady_clock;

// Rounds of pairs, each a bare spawn and a contained run of the same
// program, in turns first and second; a round's ratio is its contained
// runs' time over its bare spawns'.
constexpr int rounds = 9;
constexpr int pairs_per_round = 60;

struct Paired {
	double contained_ms; // median of the rounds' means
	double bare_ms;
	std::vector<double> ratios; // one a round, sorted
	double highest_load;
};

double
median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

bool
pair_up(harness::Runner &runner, const char *path, Paired &paired)
{
	std::vector<double> contained_means;
	std::vector<double> bare_means;
	paired.highest_load = load_average();
	for (int round = 0; round < rounds; ++round) {
		Clock::duration bare{};
		Clock::duration contained{};
		for (int pair = 0; pair < pairs_per_round; ++pair)
			for (int turn = 0; turn < 2; ++turn) {
				const bool bare_turn =
				    (turn == 0) == (pair % 2 == 0);
				const Clock::time_point start = Clock::now();
				if (bare_turn) {
					if (!spawn_onto_pipe(path))
						return false;
					bare += Clock::now() - start;
					continue;
				}
				harness::Result r = runner.run(path);
				contained += Clock::now() - start;
				if (r.exit_code != 0 || !r.left_behind.empty())
					return false;
			}
		auto ms = [](Clock::duration d) {
			return std::chrono::duration<double, std::milli>(d)
				   .count() /
			    pairs_per_round;
		};
		contained_means.push_back(ms(contained));
		bare_means.push_back(ms(bare));
		paired.ratios.push_back(ms(contained) / ms(bare));
		paired.highest_load =
		    std::max(paired.highest_load, load_average());
	}
	std::sort(paired.ratios.begin(), paired.ratios.end());
	paired.contained_ms = median(contained_means);
	paired.bare_ms = median(bare_means);
	return true;
}

// Each program contained against its bare spawn, with the load it met.
int
compare_contained()
{
	// What the runs share is made once, as the suite makes it.
	harness::Runner runner;
	const long processors = sysconf(_SC_NPROCESSORS_ONLN);
	int status = 0;
	for (const auto &[name, path] : { std::pair{ "fork_wait", FORK_WAIT },
		 { "fork_pids", FORK_PIDS } }) {
		Paired paired{};
		if (!pair_up(runner, path, paired)) {
			(void)std::fprintf(stderr,
			    "contained/%s: the program did not run and exit "
			    "0\n",
			    name);
			status = 1;
			continue;
		}
		std::printf("contained/%s %.3f of its bare spawn (median of %d "
			    "interleaved rounds, lowest %.3f, highest %.3f): "
			    "%.2f ms against %.2f ms, load up to %.1f on %ld "
			    "processors\n",
		    name, median(paired.ratios), rounds, paired.ratios.front(),
		    paired.ratios.back(), paired.contained_ms, paired.bare_ms,
		    paired.highest_load, processors);
		if (processors > 0 &&
		    paired.highest_load > static_cast<double>(processors))
			std::printf("contained/%s: the load passed the "
				    "processors' count, so runs waited for a "
				    "processor: these ratios are unreliable\n",
			    name);
	}
	return status;
}

// The children's time is not the benchmark's CPU time, so only wall-clock
// time tells.
BENCHMARK_CAPTURE(spawn, floor, FORK_FLOOR)->UseRealTime();
BENCHMARK_CAPTURE(spawn, fork_wait, FORK_WAIT)->UseRealTime();
BENCHMARK_CAPTURE(spawn, fork_pids, FORK_PIDS)->UseRealTime();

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
	return compare_contained();
}
