// A case as ctest runs it at -j 1, a test of its own, against the case's
// run alone: each round runs every case under ctest, then the same cases
// in this process's runner, made once, so that a change of the machine's
// load lands in both sides of the ratio alike.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "busy.hpp"
#include "case.hpp"
#include "cases.hpp"
#include "runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Suite {
	const char *program;
	const char *path;
	const std::vector<Case> &(*cases)();
};

const Suite suites[] = {
	{ .program = "fork_wait", .path = FORK_WAIT, .cases = fork_wait_cases },
	{ .program = "fork_pids", .path = FORK_PIDS, .cases = fork_pids_cases },
};

// A ctest folder of every case, each the test that ctest runs.
void
write_tests(const std::filesystem::path &top)
{
	std::ofstream file(top / "CTestTestfile.cmake");
	for (const Suite &suite : suites)
		for (const Case &c : suite.cases()) {
			const std::string name =
			    std::string(suite.program) + "." + c.name;
			file << "add_test(" << name
			     << " \"" RUN_CASES "\" --case " << name << " \""
			     << (top / "records").string() << "\")\n"
			     << "set_tests_properties(" << name
			     << " PROPERTIES SKIP_RETURN_CODE 77)\n";
		}
}

// ctest -j 1 on the folder, its output dropped; false where a test failed.
bool
ctest(const std::filesystem::path &top)
{
	// The runner holds SIGCHLD back here, and a mask outlives exec:
	// ctest would never see its tests end.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attributes, &none);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(
	    &actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	std::string folder = top.string();
	char command[] = CTEST;
	char jobs[] = "-j1";
	char test_dir[] = "--test-dir";
	char *argv[] = { command, jobs, test_dir, folder.data(), nullptr };
	pid_t pid = -1;
	int status = -1;
	const bool ran = posix_spawn(&pid, CTEST, &actions, &attributes, argv,
			     environ) == 0 &&
	    waitpid(pid, &status, 0) == pid;
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void
case_in_ctest(benchmark::State &state)
{
	char made[] = "/tmp/fork-demos-case-bench-XXXXXX";
	if (mkdtemp(made) == nullptr) {
		state.SkipWithError("mkdtemp failed");
		return;
	}
	const std::filesystem::path top = made;
	write_tests(top);
	harness::Runner runner;
	const std::size_t cases =
	    std::accumulate(std::begin(suites), std::end(suites),
		std::size_t{ 0 }, [](std::size_t n, const Suite &suite) {
			return n + suite.cases().size();
		});
	Clock::duration in_ctest{};
	Clock::duration alone{};
	for ([[maybe_unused]] auto _ : state) {
		const Clock::time_point start = Clock::now();
		if (!ctest(top)) {
			state.SkipWithError("a case failed under ctest");
			break;
		}
		const Clock::time_point tested = Clock::now();
		for (const Suite &suite : suites)
			for (const Case &c : suite.cases())
				if (cannot_check(c, runner.place()).empty())
					benchmark::DoNotOptimize(
					    check_case(runner, suite.path, c));
		const Clock::time_point ran = Clock::now();
		in_ctest += tested - start;
		alone += ran - tested;
		// A round: every case once under ctest.
		state.SetIterationTime(
		    std::chrono::duration<double>(tested - start).count());
	}
	if (alone.count() > 0) {
		const auto each =
		    static_cast<double>(state.iterations() * cases);
		state.counters["case_ms"] =
		    std::chrono::duration<double, std::milli>(in_ctest)
			.count() /
		    each;
		state.counters["run_ms"] =
		    std::chrono::duration<double, std::milli>(alone).count() /
		    each;
		state.counters["ratio"] =
		    std::chrono::duration<double>(in_ctest).count() /
		    std::chrono::duration<double>(alone).count();
	}
	std::error_code ignored;
	std::filesystem::remove_all(top, ignored);
}

BENCHMARK(case_in_ctest)->UseManualTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
	RatioReporter()
	    : ConsoleReporter(
		  isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular)
	{
	}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs) {
			auto ratio = run.counters.find("ratio");
			if (run.run_type == Run::RT_Iteration &&
			    ratio != run.counters.end())
				ratios_.push_back(ratio->second.value);
		}
		ConsoleReporter::ReportRuns(runs);
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		say_if_busy();
		if (ratios_.empty())
			return;
		std::sort(ratios_.begin(), ratios_.end());
		std::printf("a case at ctest -j 1: %.2f times its run (median "
			    "of %zu; %.2f to %.2f)\n",
		    ratios_[ratios_.size() / 2], ratios_.size(),
		    ratios_.front(), ratios_.back());
	}

private:
	std::vector<double> ratios_;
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
