// How long a second fork-demos-grade takes on a class: 200 students who
// each hand in the exercise's sources, at its default jobs; the same class
// with a tenth of it hanging, whose cost per hanging student is printed;
// and 15 students' built programs with --jobs 1 beside the default.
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "busy.hpp"

namespace {

// A class to grade: its students, how many of them hang, and whether they
// hand in built programs or sources.
struct Class {
	int students;
	int hanging = 0; // the first ones' fork_wait.c, where sources
	bool built = false;
};

// Each student's folder made under top, for the grader's command line.
std::vector<std::string>
class_of(const std::filesystem::path &top, const Class &c)
{
	std::vector<std::string> folders;
	for (int i = 0; i < c.students; ++i) {
		std::filesystem::path student = top / std::to_string(i);
		std::filesystem::create_directories(student);
		if (c.built) {
			std::filesystem::copy_file(
			    FORK_WAIT, student / "fork_wait");
			std::filesystem::copy_file(
			    FORK_PIDS, student / "fork_pids");
		} else {
			std::filesystem::copy_file(
			    EXERCISE "/fork_pids.c", student / "fork_pids.c");
			if (i < c.hanging)
				std::ofstream(student / "fork_wait.c")
				    << "#include <unistd.h>\n"
				       "int main(void) { for (;;) pause(); }\n";
			else
				std::filesystem::copy_file(EXERCISE
				    "/fork_wait.c",
				    student / "fork_wait.c");
		}
		folders.push_back(student.string());
	}
	return folders;
}

// Seconds the grader took on folders, or a negative number where it
// failed.
double
graded(std::vector<std::string> words)
{
	words.insert(words.begin(), GRADER);
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(argv),
	    [](std::string &word) { return word.data(); });
	argv.push_back(nullptr);
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
	// What the grader says first (its containment line) once, not once
	// a grading; later, only where it fails.
	static bool told = false;
	int said = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (told && said != -1)
		posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
	told = true;
	auto start = std::chrono::steady_clock::now();
	pid_t pid;
	int status;
	bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
		      environ) == 0 &&
	    waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
	    WEXITSTATUS(status) == 0;
	std::chrono::duration<double> took =
	    std::chrono::steady_clock::now() - start;
	posix_spawn_file_actions_destroy(&actions);
	close(null);
	if (said != -1) {
		char bytes[4096];
		ssize_t n;
		lseek(said, 0, SEEK_SET);
		while (!ok && (n = read(said, bytes, sizeof bytes)) > 0)
			if (write(STDERR_FILENO, bytes,
				static_cast<size_t>(n)) != n)
				break;
		close(said);
	}
	return ok ? took.count() : -1;
}

struct Top {
	Top()
	{
		char made[] = "/tmp/fork-demos-bench-XXXXXX";
		if (mkdtemp(made) != nullptr)
			path = made;
	}
	~Top()
	{
		if (!path.empty())
			std::filesystem::remove_all(path);
	}
	std::filesystem::path path;
};

void
class_of_200(benchmark::State &state)
{
	Top top;
	std::vector<std::string> sound =
	    class_of(top.path / "sound", { .students = 200 });
	for ([[maybe_unused]] auto _ : state) {
		double s = graded(sound);
		if (s < 0) {
			state.SkipWithError("the grader did not exit 0");
			break;
		}
		state.SetIterationTime(s);
		state.counters["students/s"] = 200 / s;
	}
}

// The sound class and the one with 20 hanging, graded in turn.
void
class_of_200_20_hanging(benchmark::State &state)
{
	Top top;
	std::vector<std::string> sound =
	    class_of(top.path / "sound", { .students = 200 });
	std::vector<std::string> hanging =
	    class_of(top.path / "hanging", { .students = 200, .hanging = 20 });
	for ([[maybe_unused]] auto _ : state) {
		double plain = graded(sound);
		double hung = graded(hanging);
		if (plain < 0 || hung < 0) {
			state.SkipWithError("the grader did not exit 0");
			break;
		}
		state.SetIterationTime(hung);
		state.counters["s/hanging"] = (hung - plain) / 20;
	}
}

void
built_15(benchmark::State &state, bool one_job)
{
	Top top;
	std::vector<std::string> words =
	    class_of(top.path, { .students = 15, .built = true });
	if (one_job)
		words.insert(words.begin(), { "--jobs", "1" });
	for ([[maybe_unused]] auto _ : state) {
		double s = graded(words);
		if (s < 0) {
			state.SkipWithError("the grader did not exit 0");
			break;
		}
		state.SetIterationTime(s);
		state.counters["students/s"] = 15 / s;
	}
}

// Each grading takes seconds: one is a measurement.
BENCHMARK(class_of_200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(class_of_200_20_hanging)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(built_15, jobs_1, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(built_15, jobs_default, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int
main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	say_if_busy();
	benchmark::Shutdown();
	return 0;
}
