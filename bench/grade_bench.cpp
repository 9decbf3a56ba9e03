// How many students a second fork-demos-grade grades: a class whose every
// student hands in this build's programs, graded with --jobs 1 and with
// its default, a job per processor.
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int students = 15;

void
grade(benchmark::State &state, bool one_job)
{
	char made[] = "/tmp/fork-demos-bench-XXXXXX";
	if (mkdtemp(made) == nullptr) {
		state.SkipWithError("mkdtemp");
		return;
	}
	const std::filesystem::path top = made;
	std::vector<std::string> words = { GRADER };
	if (one_job)
		words.insert(words.end(), { "--jobs", "1" });
	for (int i = 0; i < students; ++i) {
		std::filesystem::path student = top / std::to_string(i);
		std::filesystem::create_directory(student);
		std::filesystem::copy_file(FORK_WAIT, student / "fork_wait");
		std::filesystem::copy_file(FORK_PIDS, student / "fork_pids");
		words.push_back(student.string());
	}
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(argv),
	    [](std::string &word) { return word.data(); });
	argv.push_back(nullptr);
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
	std::chrono::duration<double> took{ 0 };
	for ([[maybe_unused]] auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		pid_t pid;
		int status;
		if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
			environ) != 0 ||
		    waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0) {
			state.SkipWithError("the grader did not exit 0");
			break;
		}
		took += std::chrono::steady_clock::now() - start;
	}
	posix_spawn_file_actions_destroy(&actions);
	close(null);
	std::filesystem::remove_all(top);
	if (took.count() > 0)
		state.counters["students/s"] = static_cast<double>(students) *
		    static_cast<double>(state.iterations()) / took.count();
}

// Each grading takes a second or so: one is a measurement.
BENCHMARK_CAPTURE(grade, jobs_1, true)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grade, jobs_default, false)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
