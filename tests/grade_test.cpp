// fork-demos-grade on a class: its verdict on each case is the suite's, its
// reports read as its manual page says, and its status tells a class
// graded from one that could not be.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "contain.hpp"
#include "exercises.hpp"
#include "own_build_only.hpp"
#include "param_name.hpp"
#include "proc.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

namespace {

std::string
contents(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

struct Graded {
	int status = -1; // the exit code; -1 if it did not exit
	std::string out;
	std::string err;
};

// Whether the grader may trace its runs' forks, or is refused as under a
// container's seccomp profile that refuses ptrace.
enum class Tracing { allowed, refused };

// A filter for this process and what it execs: ptrace fails with EPERM,
// every other call is let through. Another architecture's entry is let
// through too: the grader's ptrace is x86-64's.
bool
refuse_ptrace()
{
	sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog program = { .len = std::size(code), .filter = code };
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A folder of students, one folder each, where the grader is run.
class Class : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		// The class's verdicts are read as where every case is checked,
		// the terminal's too.
		if (!suite_runner().place().terminals_missing.empty())
			GTEST_SKIP()
			    << "no terminal can be had here ("
			    << suite_runner().place().terminals_missing << ")";
		// Its own alone until a row says.
		scratch_.emplace("fork-demos-class", 0700);
		top_ = scratch_->path();
	}

	std::string folder(const std::string &student) const
	{
		std::string path = top_ + "/class/" + student;
		std::filesystem::create_directories(path);
		return path;
	}
	// A student's build, copied in as the program it is.
	void built(const std::string &student, const char *program,
	    const std::string &build) const
	{
		std::string path = folder(student) + "/" + program;
		std::filesystem::copy_file(build, path);
	}
	void source(const std::string &student, const std::string &file,
	    const std::string &text) const
	{
		std::ofstream(folder(student) + "/" + file) << text;
	}
	// A file of the test's own, beside the class.
	std::string file(const std::string &name) const
	{
		return top_ + "/" + name;
	}

	Graded grade(const std::vector<std::string> &args,
	    Tracing tracing = Tracing::allowed) const
	{
		const std::string out = file("out");
		const std::string err = file("err");
		std::vector<std::string> words = { GRADER };
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		argv.reserve(words.size() + 1);
		std::transform(words.begin(), words.end(),
		    std::back_inserter(argv),
		    [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		pid_t child = fork();
		if (child == 0) {
			// The harness holds SIGCHLD back in this process, and a
			// mask outlives exec: the grader starts as from a
			// shell.
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			int o = open(
			    out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			int e = open(
			    err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
				_exit(127);
			if (tracing == Tracing::refused && !refuse_ptrace())
				_exit(126);
			execv(argv[0], argv.data());
			_exit(127);
		}
		int status = 0;
		Graded g;
		if (child > 0 && waitpid(child, &status, 0) == child &&
		    WIFEXITED(status))
			g.status = WEXITSTATUS(status);
		g.out = contents(out);
		g.err = contents(err);
		return g;
	}

private:
	std::optional<Scratch> scratch_;
	std::string top_;
};

// The records of a CSV file as RFC 4180 reads them, its header first: a
// quoted field may hold commas, line breaks and doubled quotes.
std::vector<std::vector<std::string>>
rows_of(const std::string &text)
{
	std::vector<std::vector<std::string>> rows;
	std::vector<std::string> fields(1);
	bool quoted = false;
	for (std::size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (quoted && c == '"' && i + 1 < text.size() &&
		    text[i + 1] == '"')
			fields.back() += text[++i];
		else if (c == '"')
			quoted = !quoted;
		else if (!quoted && c == ',')
			fields.emplace_back();
		else if (!quoted && c == '\r' && i + 1 < text.size() &&
		    text[i + 1] == '\n')
			continue;
		else if (!quoted && c == '\n') {
			rows.push_back(fields);
			fields.assign(1, "");
		} else
			fields.back() += c;
	}
	return rows;
}

const char *
program_of(const Exercise &e)
{
	return e.cases == fork_wait_cases ? "fork_wait" : "fork_pids";
}

// One student per build of the exercises, and two who hand in sources the
// grader compiles: the sound ones, and the textbook ones.
TEST_F(Class, IsGradedCaseByCaseAsTheSuiteGradesIt)
{
	struct Expectation {
		std::string student;
		const char *program;
		const std::vector<Case> &(*cases)();
		std::set<std::string> failing;
	};
	std::vector<Expectation> expected;
	std::vector<std::string> args = { "--csv", file("grades.csv") };
	for (const Exercise &e : exercises()) {
		built(e.name, program_of(e), e.path);
		if (!e.by_its_forks || suite_runner().place().forks_traced)
			expected.push_back(
			    { e.name, program_of(e), e.cases, e.failing });
		args.push_back(folder(e.name));
	}
	std::set<std::string> robust_wait;
	for (const Case &c : fork_wait_cases())
		if (c.robust != nullptr)
			robust_wait.insert(c.name);
	std::set<std::string> robust_pids;
	for (const Case &c : fork_pids_cases())
		if (c.robust != nullptr)
			robust_pids.insert(c.name);
	for (const char *program : { "fork_wait", "fork_pids" }) {
		std::string file = std::string(program) + ".c";
		std::string text = contents(EXERCISE_SOURCES "/" + file);
		source("sound source", file, text);
		source(
		    "textbook source", file, "#define FAULT_TEXTBOOK\n" + text);
		bool wait = std::string(program) == "fork_wait";
		auto cases = wait ? fork_wait_cases : fork_pids_cases;
		expected.push_back({ "sound source", program, cases, {} });
		expected.push_back({ "textbook source", program, cases,
		    wait ? robust_wait : robust_pids });
	}
	args.push_back(folder("sound source"));
	args.push_back(folder("textbook source"));

	Graded g = grade(args);
	ASSERT_EQ(g.status, 0) << g.err;
	const auto rows = rows_of(contents(file("grades.csv")));
	ASSERT_FALSE(rows.empty());
	EXPECT_EQ(rows.front(),
	    (std::vector<std::string>{ "submission", "program", "case", "grade",
		"result", "reason", "points", "maximum" }));
	// student, program, case: result
	std::map<std::vector<std::string>, std::string> results;
	for (std::size_t i = 1; i < rows.size(); ++i) {
		ASSERT_EQ(rows[i].size(), 8U) << i;
		results[{ rows[i][0], rows[i][1], rows[i][2] }] = rows[i][4];
	}
	for (const Expectation &e : expected) {
		std::set<std::string> failed;
		std::set<std::string> failing = e.failing;
		for (const Case &c : e.cases()) {
			auto row =
			    results.find({ e.student, e.program, c.name });
			ASSERT_NE(row, results.end())
			    << e.student << " " << e.program << "." << c.name;
			bool skip =
			    !cannot_check(c, suite_runner().place()).empty();
			EXPECT_EQ(row->second == "skip", skip)
			    << e.student << " " << c.name;
			if (skip)
				failing.erase(c.name);
			if (row->second == "fail")
				failed.insert(c.name);
		}
		EXPECT_EQ(failed, failing) << e.student << " " << e.program;
	}
}

struct Wrong {
	const char *name;
	// "<class>/x" is a student's folder, "<file>/x" a file of the
	// test's own
	std::vector<std::string> args;
	int status;
	std::string err;      // what standard error must hold
	std::string points{}; // "<file>/points" holds it
};

void
PrintTo(const Wrong &w, std::ostream *os)
{
	*os << w.name;
}

class CommandLine : public Class, public testing::WithParamInterface<Wrong> {};

TEST_P(CommandLine, EndsWithItsStatus)
{
	const Wrong &w = GetParam();
	std::vector<std::string> args;
	for (std::string arg : w.args) {
		if (arg.rfind("<class>/", 0) == 0)
			arg = folder(arg.substr(8));
		else if (arg.rfind("<file>/", 0) == 0)
			arg = file(arg.substr(7));
		args.push_back(arg);
	}
	std::ofstream(file("points")) << w.points;
	built("sound", "fork_wait", FORK_WAIT);
	Graded g = grade(args);
	EXPECT_EQ(g.status, w.status) << g.err;
	EXPECT_NE(g.err.find(w.err), std::string::npos) << g.err;
}

const std::string usage = "usage: fork-demos-grade [--classic] [--verbose] "
			  "[--jobs N] [--points FILE]\n";

INSTANTIATE_TEST_SUITE_P(Grader, CommandLine,
    testing::Values(
	Wrong{ .name = "no_submission", .args = {}, .status = 2, .err = usage },
	Wrong{ .name = "unknown_option",
	    .args = { "--robust", "<class>/sound" },
	    .status = 2,
	    .err = usage },
	Wrong{ .name = "no_jobs",
	    .args = { "--jobs", "0", "<class>/sound" },
	    .status = 2,
	    .err = "--jobs: not a number from 1 to 1024: 0" },
	Wrong{ .name = "unknown_names",
	    .args = { "--names", "canvas", "<class>/sound" },
	    .status = 2,
	    .err = "--names: not moodle, classroom or folder: canvas" },
	Wrong{ .name = "program_of_another",
	    .args = { "--program", "fork_exit=*.c", "<class>/sound" },
	    .status = 2,
	    .err = "--program: not fork_wait=GLOB or fork_pids=GLOB: "
		   "fork_exit=*.c" },
	// The others are graded all the same.
	Wrong{ .name = "empty_folder",
	    .args = { "<class>/sound", "<class>/empty" },
	    .status = 1,
	    .err = "/empty: neither fork_wait nor fork_pids, built or as "
		   "source\n" },
	Wrong{ .name = "not_a_folder",
	    .args = { "<class>/sound", "/dev/null" },
	    .status = 1,
	    .err = "fork-demos-grade: /dev/null: not a folder\n" },
	Wrong{ .name = "points_of_no_case",
	    .args = { "--points", "<file>/points", "<class>/sound" },
	    .status = 2,
	    .err = "/points:1: neither a case nor a label: fork_wait.nope\n",
	    .points = "fork_wait.nope 3 # a case that is not\n" },
	Wrong{ .name = "points_not_a_number",
	    .args = { "--points", "<file>/points", "<class>/sound" },
	    .status = 2,
	    .err = "/points:2: not a number of points from 0 to 1000000: -1\n",
	    .points = "classic 2\nrobust -1\n" },
	Wrong{ .name = "points_missing",
	    .args = { "--points", "<file>/none", "<class>/sound" },
	    .status = 2,
	    .err = "/none: No such file or directory\n" },
	Wrong{ .name = "gradescope_of_two",
	    .args = { "--gradescope", "<file>/results.json", "<class>/sound",
		"<class>/other" },
	    .status = 2,
	    .err = "--gradescope, --classroom: one submission, not 2\n" },
	Wrong{ .name = "worksheet_without_out",
	    .args = { "<class>/sound", "--moodle-worksheet", "<file>/in" },
	    .status = 2,
	    .err = usage },
	// The grades, the other reports and the status say it.
	Wrong{ .name = "report_not_written",
	    .args = { "--csv", "/dev/full", "<class>/sound" },
	    .status = 1,
	    .err = "fork-demos-grade: /dev/full: No space left on device\n" }),
    param_name<Wrong>);

// The lines of text, each checked to be within 80 columns and free of any
// control byte.
std::vector<std::string>
lines_of(const std::string &text)
{
	std::istringstream in(text);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);) {
		std::size_t columns = 0;
		for (char c : line) {
			const auto u = static_cast<unsigned char>(c);
			EXPECT_FALSE(u < 0x20 || u == 0x7f) << line;
			columns += (u & 0xc0) != 0x80 ? 1 : 0;
		}
		EXPECT_LE(columns, 80U) << line;
		lines.push_back(line);
	}
	return lines;
}

// A parser of a report's format, run on it without a shell: it must
// read it, where it is installed.
void
expect_read(const std::vector<std::string> &command)
{
	std::vector<char *> argv(command.size() + 1, nullptr);
	std::transform(command.begin(), command.end(), argv.begin(),
	    [](const std::string &word) {
		    return const_cast<char *>(word.c_str());
	    });
	pid_t child = -1;
	if (posix_spawnp(
		&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return;
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
		return;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
	    << command[0] << " did not read it: " << status;
}

bool
holds(const std::vector<std::string> &lines, const std::string &line)
{
	return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How a submission is laid out, from what the fixture lays in the
// student's folder; files beside the class stand for the grading
// machine's own.
class Layer {
public:
	Layer(std::string folder, std::string beside)
	    : folder_(std::move(folder)), beside_(std::move(beside))
	{
	}
	const std::string &folder() const { return folder_; }
	// The grading machine's file that no report may show.
	std::string secret() const
	{
		std::string path = beside_ + "/secret.c";
		if (!std::filesystem::exists(path)) {
			std::ofstream(path)
			    << "int main(void) { SECRET_BYTES }\n";
			chmod(path.c_str(), 0600);
		}
		return path;
	}
	// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a file's own
	void write(const std::string &name, const std::string &text,
	    mode_t mode = 0644) const
	{
		std::string path = folder_ + "/" + name;
		std::filesystem::create_directories(
		    std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary) << text;
		chmod(path.c_str(), mode);
	}
	static std::string exercise(const char *file)
	{
		return contents(EXERCISE_SOURCES "/" + std::string(file));
	}
	void link(const std::string &name, const std::string &target) const
	{
		std::filesystem::create_symlink(target, folder_ + "/" + name);
	}

private:
	std::string folder_;
	std::string beside_;
};

struct Handed {
	const char *name;
	std::vector<std::string> args{}; // before the student's folder
	void (*lay)(const Layer &);
	// Of the classic cases, how many each passes: fork_wait, fork_pids.
	std::pair<std::size_t, std::size_t> passed;
	std::string shows{}; // what the report holds of it, if anything
};

void
PrintTo(const Handed &h, std::ostream *os)
{
	*os << h.name;
}

class Intake : public Class, public testing::WithParamInterface<Handed> {};

// The student "s" graded alone, classic cases only.
TEST_P(Intake, FindsAndBuildsWhatTheStudentHandedIn)
{
	const Handed &h = GetParam();
	h.lay(Layer(folder("s"), file("")));
	std::vector<std::string> args = { "--classic", "--csv",
		file("grades.csv") };
	args.insert(args.end(), h.args.begin(), h.args.end());
	args.push_back(folder("s"));
	Graded g = grade(args);
	EXPECT_NE(g.out.find(h.shows), std::string::npos) << g.out;
	const std::string csv = contents(file("grades.csv"));
	std::pair<std::size_t, std::size_t> passed;
	for (const auto &row : rows_of(csv))
		if (row.size() > 4 && row[4] == "pass")
			++(row[1] == "fork_wait" ? passed.first
						 : passed.second);
	EXPECT_EQ(passed, h.passed) << g.out;
	for (const std::string &text : { g.out, g.err, csv })
		EXPECT_EQ(text.find("SECRET_BYTES"), std::string::npos) << text;
}

const std::pair<std::size_t, std::size_t> wait_only = { 9, 0 };
const std::pair<std::size_t, std::size_t> pids_only = { 0, 11 };
const std::pair<std::size_t, std::size_t> neither = { 0, 0 };

INSTANTIATE_TEST_SUITE_P(Grader, Intake,
    testing::Values(Handed{ .name = "source_one_folder_down_any_case",
			.lay =
			    [](const Layer &l) {
				    l.write("src/Fork_Wait.c",
					l.exercise("fork_wait.c"));
			    },
			.passed = wait_only },
	Handed{ .name = "the_single_folder",
	    .lay =
		[](const Layer &l) {
			l.write("esercizio 1/fork_pids.c",
			    l.exercise("fork_pids.c"));
		},
	    .passed = pids_only },
	Handed{ .name = "named_by_the_teacher",
	    .args = { "--program", "fork_wait=ES*.c" },
	    .lay =
		[](const Layer &l) {
			l.write("es1.c", l.exercise("fork_wait.c"));
		},
	    .passed = wait_only },
	Handed{ .name = "two_sources_of_one_program",
	    .args = { "--program", "fork_wait=*.c" },
	    .lay =
		[](const Layer &l) {
			l.write("a.c", l.exercise("fork_wait.c"));
			l.write("b.c", l.exercise("fork_wait.c"));
		},
	    .passed = neither,
	    .shows = "more than one source of fork_wait: a.c, b.c" },
	// The header's function is in a source of its own.
	Handed{ .name = "with_its_header",
	    .lay =
		[](const Layer &l) {
			l.write("common.h", "void opening(void);\n");
			l.write("common.c",
			    "#include <stdio.h>\n#include \"common.h\"\n"
			    "void opening(void) { fflush(stdout); }\n");
			l.write("fork_pids.c",
			    "#include \"common.h\"\n" +
				l.exercise("fork_pids.c") +
				"static void unused(void) __attribute__(("
				"used));\nstatic void unused(void) { "
				"opening(); }\n");
		},
	    .passed = pids_only },
	Handed{ .name = "cpp_with_iostream",
	    .lay =
		[](const Layer &l) {
			l.write("fork_wait.cpp",
			    "#include <iostream>\n" +
				l.exercise("fork_wait.c"));
		},
	    .passed = wait_only },
	Handed{ .name = "a_warning_shown_not_fatal",
	    .lay =
		[](const Layer &l) {
			l.write("fork_wait.c",
			    l.exercise("fork_wait.c") +
				"int spare(void) { int unused; return 0; }\n");
		},
	    .passed = wait_only,
	    .shows = "  fork_wait: fork_wait.c compiles with warnings\n"
		     "      fork_wait.c: In function 'spare':\n" },
	Handed{ .name = "built_without_its_execute_bit",
	    .lay =
		[](const Layer &l) {
			l.write("fork_wait", contents(FORK_WAIT), 0644);
		},
	    .passed = wait_only },
	Handed{ .name = "built_for_aarch64",
	    .lay =
		[](const Layer &l) {
			std::string elf = contents(FORK_WAIT);
			elf[18] = static_cast<char>(0xb7); // EM_AARCH64
			elf[19] = 0;
			l.write("fork_wait", elf, 0755);
		},
	    .passed = neither,
	    .shows = "  fork_wait: each case fails\n"
		     "    fork_wait: built for aarch64\n"
		     "  fork_pids: each case fails\n" },
	Handed{ .name = "a_mach_o_program",
	    .lay =
		[](const Layer &l) {
			l.write("fork_wait",
			    std::string("\xcf\xfa\xed\xfe\x07\0\0\x01", 8) +
				std::string(4096, '\0'),
			    0755);
		},
	    .passed = neither,
	    .shows = "    fork_wait: a Mach-O program, for macOS\n" },
	Handed{ .name = "a_makefile_alone",
	    .lay =
		[](const Layer &l) {
			l.write("es1.c", l.exercise("fork_wait.c"));
			l.write("Makefile",
			    "fork_wait: es1.c\n\t$(CC) -o $@ es1.c\n");
		},
	    .passed = wait_only },
	Handed{ .name = "cmake_one_folder_down",
	    .lay =
		[](const Layer &l) {
			l.write("src/main.c", l.exercise("fork_pids.c"));
			l.write("src/CMakeLists.txt",
			    "cmake_minimum_required(VERSION 3.13)\n"
			    "project(es C)\n"
			    "add_executable(Fork_Pids main.c)\n");
		},
	    .passed = pids_only },
	Handed{ .name = "an_empty_program",
	    .lay =
		[](const Layer &l) {
			l.write("Makefile",
			    "fork_wait:\n\ttouch $@ && chmod +x $@\n");
		},
	    .passed = neither,
	    .shows = "    Makefile does not compile\n"
		     "      make wrote an empty program\n" },
	// Hostile: what the grading machine holds stays out of every report.
	Handed{ .name = "linked_source",
	    .lay = [](const Layer &l) { l.link("fork_wait.c", l.secret()); },
	    .passed = neither,
	    .shows = "    fork_wait.c: a link that leaves the submission\n" },
	Handed{ .name = "linked_within",
	    .lay =
		[](const Layer &l) {
			l.write("mine/es.c", l.exercise("fork_wait.c"));
			l.link("fork_wait.c", "mine/../mine/es.c");
		},
	    .passed = wait_only },
	Handed{ .name = "hard_link",
	    .lay =
		[](const Layer &l) {
			std::filesystem::create_hard_link(
			    l.secret(), l.folder() + "/fork_wait.c");
		},
	    .passed = neither,
	    .shows = "    fork_wait.c: a hard link to a file that is not "
		     "the submission's\n" }),
    param_name<Handed>);

// A file in an archive: its bytes, or a link's target.
struct Member {
	std::string name;
	std::string text{};
	std::string link{}; // a symbolic link to this, where it is one
};

// libarchive's writer, whose arguments are its own: each block appended
// to the string it is given.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
la_ssize_t
appended(archive * /*writer*/, void *to, const void *buffer, size_t size)
{
	static_cast<std::string *>(to)->append(
	    static_cast<const char *>(buffer), size);
	return static_cast<la_ssize_t>(size);
}
// NOLINTEND(bugprone-easily-swappable-parameters)

// The members as an archive of a format: "zip", "tar", "tar.gz" or
// "tar.xz".
std::string
archived(const std::string &format, const std::vector<Member> &members)
{
	std::string bytes;
	std::unique_ptr<archive, int (*)(archive *)> a(
	    archive_write_new(), archive_write_free);
	if (format == "zip")
		archive_write_set_format_zip(a.get());
	else
		archive_write_set_format_pax_restricted(a.get());
	if (format == "tar.gz")
		archive_write_add_filter_gzip(a.get());
	if (format == "tar.xz")
		archive_write_add_filter_xz(a.get());
	archive_write_open(a.get(), &bytes, nullptr, appended, nullptr);
	for (const Member &m : members) {
		std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(
		    archive_entry_new(), archive_entry_free);
		archive_entry_set_pathname(e.get(), m.name.c_str());
		archive_entry_set_perm(e.get(), 0644);
		if (!m.link.empty()) {
			archive_entry_set_filetype(e.get(), AE_IFLNK);
			archive_entry_set_symlink(e.get(), m.link.c_str());
		} else {
			archive_entry_set_filetype(e.get(), AE_IFREG);
			archive_entry_set_size(
			    e.get(), static_cast<la_int64_t>(m.text.size()));
		}
		EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK)
		    << archive_error_string(a.get());
		if (m.link.empty())
			archive_write_data(
			    a.get(), m.text.data(), m.text.size());
	}
	EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
	return bytes;
}

struct Packed {
	const char *name;
	const char *format;
	// What the archive holds, the exercise's sources by their names.
	std::vector<Member> (*members)();
	bool in_a_folder = false; // the student's folder holds the archive
	std::pair<std::size_t, std::size_t> passed{};
	std::string shows{}; // what the report holds of it
};

void
PrintTo(const Packed &p, std::ostream *os)
{
	*os << p.name;
}

class Archives : public Class, public testing::WithParamInterface<Packed> {};

// The student "s" hands in one archive; what is outside it stays there.
TEST_P(Archives, AreUnpackedWithinThemselves)
{
	const Packed &p = GetParam();
	std::filesystem::create_directories(file("class"));
	std::string path = p.in_a_folder ? folder("s") + "/consegna." + p.format
					 : file("class/s.") + p.format;
	std::ofstream(path, std::ios::binary)
	    << archived(p.format, p.members());
	Graded g = grade({ "--classic", "--csv", file("grades.csv"),
	    p.in_a_folder ? folder("s") : path });
	EXPECT_NE(g.out.find(p.shows), std::string::npos) << g.out;
	EXPECT_EQ(g.out.rfind("s: ", 0), 0U) << g.out;
	std::pair<std::size_t, std::size_t> passed;
	for (const auto &row : rows_of(contents(file("grades.csv"))))
		if (row.size() > 4 && row[4] == "pass")
			++(row[1] == "fork_wait" ? passed.first
						 : passed.second);
	EXPECT_EQ(passed, p.passed) << g.out;
	// Nothing unpacked beside the class, nor left in /tmp.
	EXPECT_FALSE(std::filesystem::exists(file("escaped.c")));
	EXPECT_FALSE(std::filesystem::exists("/tmp/fork-demos-escaped.c"));
}

std::vector<Member>
one_of_each()
{
	return { { .name = "ann/fork_wait.c",
		     .text = contents(EXERCISE_SOURCES "/fork_wait.c") },
		{ .name = "ann/src/fork_pids.c",
		    .text = contents(EXERCISE_SOURCES "/fork_pids.c") } };
}

std::vector<Member>
pids_at_top()
{
	return { { .name = "Fork_Pids.c",
	    .text = contents(EXERCISE_SOURCES "/fork_pids.c") } };
}

INSTANTIATE_TEST_SUITE_P(Grader, Archives,
    testing::Values(Packed{ .name = "zip_of_a_folder",
			.format = "zip",
			.members = one_of_each,
			.passed = { 9, 11 } },
	Packed{ .name = "tar",
	    .format = "tar",
	    .members = pids_at_top,
	    .passed = { 0, 11 } },
	Packed{ .name = "tar_gz",
	    .format = "tar.gz",
	    .members = pids_at_top,
	    .passed = { 0, 11 } },
	Packed{ .name = "tar_xz",
	    .format = "tar.xz",
	    .members = pids_at_top,
	    .passed = { 0, 11 } },
	Packed{ .name = "a_folder_holding_one_zip",
	    .format = "zip",
	    .members = pids_at_top,
	    .in_a_folder = true,
	    .passed = { 0, 11 } },
	// Hostile: each refused whole, said, and nothing written outside.
	Packed{ .name = "an_absolute_name",
	    .format = "tar",
	    .members =
		[] {
			return std::vector<Member>{
				{ .name = "/tmp/fork-demos-escaped.c",
				    .text = "int main(void) { return 0; }\n" },
			};
		},
	    .shows = "a file named outside the archive: "
		     "/tmp/fork-demos-escaped.c" },
	Packed{ .name = "a_name_through_dot_dot",
	    .format = "zip",
	    .members =
		[] {
			return std::vector<Member>{
				{ .name = "src/../../../escaped.c",
				    .text = "int main(void) { return 0; }\n" },
			};
		},
	    .in_a_folder = true,
	    .shows = "s: consegna.zip: a file named outside the archive:\n"
		     "  src/../../../escaped.c" },
	Packed{ .name = "a_link_out",
	    .format = "tar.gz",
	    .members =
		[] {
			return std::vector<Member>{
				{ .name = "fork_wait.c",
				    .link = "/etc/shadow" },
			};
		},
	    .shows = "a link that leaves the archive: fork_wait.c" },
	Packed{ .name = "a_bomb",
	    .format = "tar.xz",
	    .members =
		[] {
			return std::vector<Member>{
				{ .name = "fork_wait.c",
				    .text = std::string(
					std::size_t{ 101 } << 20, '\n') },
			};
		},
	    .shows = "times its size" }),
    param_name<Packed>);

// Moodle's download-all: a folder per student, named with the student's
// full name and participant id, each holding what the student uploaded.
TEST_F(Class, GradesMoodlesDownloadAsItComes)
{
	const std::string wait = contents(EXERCISE_SOURCES "/fork_wait.c");
	const std::string pids = contents(EXERCISE_SOURCES "/fork_pids.c");
	const std::string zip = file("Sistemi-Fork-12345.zip");
	std::ofstream(zip, std::ios::binary) << archived("zip",
	    { { .name = "Zoë D'Arco_101_assignsubmission_file_/fork_wait.c",
		  .text = wait },
		{ .name = "Zoë D'Arco_101_assignsubmission_file_/fork_pids.c",
		    .text = pids },
		{ .name = "Ann O'Neil_102_assignsubmission_file_/es1.zip",
		    .text = archived("zip",
			{ { .name = "es1/src/fork_wait.c", .text = wait } }) },
		{ .name = "Bo_103_assignsubmission_file_/notes.txt",
		    .text = "nothing\n" } });
	Graded g = grade({ "--classic", "--csv", file("grades.csv"), zip });
	EXPECT_EQ(g.status, 1) << g.err;
	std::map<std::string, std::size_t> passed;
	for (const auto &row : rows_of(contents(file("grades.csv"))))
		if (row.size() > 4 && row[4] == "pass")
			++passed[row[0]];
	EXPECT_EQ(passed,
	    (std::map<std::string, std::size_t>{
		{ "Zoë D'Arco", 20 }, { "Ann O'Neil", 9 } }))
	    << g.out;
	EXPECT_NE(g.err.find("/Sistemi-Fork-12345.zip/"
			     "Bo_103_assignsubmission_file_: neither "),
	    std::string::npos)
	    << g.err;
}

// Hostile: a file in the student's folder that the student could not
// read, as root another's; as an ordinary user, one the grader cannot
// read either.
TEST_F(Class, GradesNoFileItsOwnerCannotRead)
{
	const bool root = geteuid() == 0;
	const std::string s = folder("s");
	Layer(s, file(""))
	    .write("fork_wait.c", "int main(void) { SECRET_BYTES }\n",
		root ? 0600 : 0200);
	if (root) {
		ASSERT_EQ(chown(s.c_str(), 65534, 65534), 0);
	}
	Graded g = grade({ "--classic", "--csv", file("grades.csv"), s });
	EXPECT_NE(g.out.find(root ? "    fork_wait.c: a file that the "
				    "submission's owner cannot read\n"
				  : "    fork_wait.c: Permission denied\n"),
	    std::string::npos)
	    << g.out;
	for (const std::string &text :
	    { g.out, g.err, contents(file("grades.csv")) })
		EXPECT_EQ(text.find("SECRET_BYTES"), std::string::npos) << text;
}

// Hostile: the student's folder a link to a folder of another's.
TEST_F(Class, FollowsNoLinkToAnothersFolder)
{
	const std::string theirs = file("theirs");
	std::filesystem::create_directories(theirs);
	Layer(theirs, file(""))
	    .write("fork_wait.c", "int main(void) { SECRET_BYTES }\n");
	std::filesystem::create_directories(file("class"));
	const std::string link = file("class/s");
	// As an ordinary user, a folder that is root's.
	std::filesystem::create_symlink(geteuid() == 0 ? theirs : "/", link);
	if (geteuid() == 0) {
		ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
	}
	Graded g = grade({ "--classic", link + "/" });
	EXPECT_EQ(g.status, 1);
	EXPECT_NE(g.err.find("fork-demos-grade: " + link +
		      "/: a link to a folder that its owner does not own\n"),
	    std::string::npos)
	    << g.err;
	EXPECT_EQ(g.out.find("SECRET_BYTES"), std::string::npos) << g.out;
}

// A student's name as Moodle and Classroom write it into the folder's, and
// two folders that give one name told apart.
TEST_F(Class, NamesEachStudentAsThePlatformDoes)
{
	struct Row {
		std::vector<std::string> args{}; // before the folders
		std::vector<std::string> folders{};
		std::vector<std::string> names{}; // each score line's
	};
	const std::vector<Row> rows = {
		{ .folders = { "Zoë D'Arco_123456_assignsubmission_file_",
		      "Ann Lee_20_assignsubmission_file_",
		      "Ann Lee_21_assignsubmission_onlinetext_" },
		    .names = { "Zoë D'Arco", "Ann Lee (20)", "Ann Lee (21)" } },
		{ .folders = { "fork-exercise-ann", "fork-exercise-bo-b" },
		    .names = { "ann", "bo-b" } },
		{ .args = { "--names", "folder" },
		    .folders = { "fork-exercise-ann",
			"Ann Lee_20_assignsubmission_file_" },
		    .names = { "fork-exercise-ann",
			"Ann Lee_20_assignsubmission_file_" } },
		{ .args = { "--names", "classroom" },
		    .folders = { "fork-exercise-cy" },
		    .names = { "cy" } },
		{ .folders = { "a/sound", "b/sound", "sound" },
		    .names = { "a/sound", "b/sound", "class/sound" } },
	};
	for (const Row &row : rows) {
		std::vector<std::string> args = { "--classic" };
		args.insert(args.end(), row.args.begin(), row.args.end());
		for (const std::string &f : row.folders) {
			std::filesystem::remove_all(folder(f));
			built(f, "fork_wait", FORK_WAIT);
			args.push_back(folder(f));
		}
		Graded g = grade(args);
		EXPECT_EQ(g.status, 0) << g.err;
		std::vector<std::string> names;
		std::istringstream lines(g.out);
		for (std::string line; std::getline(lines, line);)
			if (line.find(" points; classic ") != std::string::npos)
				names.push_back(
				    line.substr(0, line.find(": ")));
		EXPECT_EQ(names, row.names) << g.out;
	}
}

// A student whose name holds a space, one whose source does not compile,
// and one who handed in nothing: what the teacher reads, compact and
// verbose, the JUnit file for each, and the class's line.
TEST_F(Class, ReportsWhatEachStudentDid)
{
	built("ann lee", "fork_wait", FORK_WAIT);
	built("ann lee", "fork_pids", EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER);
	source("bo", "fork_pids.cpp", "int main() { return nope; }\n");
	folder("cy");
	const std::vector<std::string> students = { folder("ann lee"),
		folder("bo"), folder("cy") };
	std::vector<std::string> args = { "--classic", "--junit",
		file("junit") };
	args.insert(args.end(), students.begin(), students.end());
	Graded g = grade(args);
	EXPECT_EQ(g.status, 1) << g.err;

	// One line per fault, its cases grouped.
	const auto text = lines_of(g.out);
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.front(), "ann lee: 15/20 points; classic 15/20");
	EXPECT_EQ(text[1].rfind("  fork_pids, 4 cases: standard output differs "
				"(pipe, file, ",
		      0),
	    0U)
	    << g.out;
	EXPECT_TRUE(holds(text, "bo: 0/20 points; classic 0/20")) << g.out;
	EXPECT_NE(g.out.find("  fork_pids: each case fails\n"
			     "    fork_pids.cpp does not compile\n"
			     "      fork_pids.cpp: In function 'int main()':\n"
			     "      fork_pids.cpp:1:21: error: 'nope' was not "
			     "declared in this scope\n"),
	    std::string::npos)
	    << g.out;
	// Paths within the submission only.
	EXPECT_TRUE(holds(text,
	    "  not graded: cy: neither fork_wait nor fork_pids, built or as "
	    "source"))
	    << g.out;
	EXPECT_EQ(
	    text.back().rfind("class: 2 of 3 graded, 15/60 points; ", 0), 0U)
	    << text.back();

	// Each failing case with its diff.
	args.insert(args.begin(), "--verbose");
	const auto verbose = lines_of(grade(args).out);
	auto pipe =
	    std::find(verbose.begin(), verbose.end(), "  fork_pids.pipe");
	ASSERT_NE(pipe, verbose.end());
	ASSERT_GE(verbose.end() - pipe, 3);
	EXPECT_EQ(
	    pipe[1], "    classic, standard output on a pipe, no arguments");
	EXPECT_EQ(pipe[2], "    standard output (- expected, + actual):");

	std::string xml = contents(file("junit/ann lee.xml"));
	EXPECT_EQ(
	    xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0U);
	EXPECT_NE(xml.find("<testsuite name=\"ann lee\" tests=\"20\" "
			   "failures=\"5\" errors=\"0\" skipped=\"0\""),
	    std::string::npos)
	    << xml;
	// A classname that no tool splits at the name's space or dot.
	EXPECT_NE(xml.find("<testcase classname=\"ann_lee.fork_pids\" "
			   "name=\"pipe\""),
	    std::string::npos)
	    << xml;
	EXPECT_NE(xml.find("<property name=\"grade\" value=\"classic\"/>"
			   "<property name=\"points\" value=\"0\"/>"
			   "<property name=\"maximum\" value=\"1\"/>"),
	    std::string::npos)
	    << xml;
	EXPECT_NE(xml.find("<failure message=\"standard output differs\">"),
	    std::string::npos)
	    << xml;
	// A program that could not be built is one error, not a failure
	// per case.
	std::string bo = contents(file("junit/bo.xml"));
	EXPECT_NE(bo.find("failures=\"0\" errors=\"2\""), std::string::npos)
	    << bo;
	EXPECT_NE(bo.find("<error message=\"fork_pids.cpp does not "
			  "compile\">"),
	    std::string::npos)
	    << bo;
	EXPECT_TRUE(std::filesystem::exists(file("junit/cy.xml")));
}

// Names a hostile student may give a folder: each report reads whole for
// every one of them, judged by real parsers, where they are installed.
TEST_F(Class, ReportsAreSafeForAnyName)
{
	const std::vector<std::string> names = { "esc\x1b[2J\abel",
		"line\nforged: 30 of 30 points", "carriage\rreturn", "=1+2",
		"+cmd", "-cmd", "@cmd", "\ttab", "not utf-8 \xff\xfe",
		"quote \" & <amp>", " leading space", "del\x7f", "back\\slash",
		"accentu\xc3\xa9", "dotted.name", std::string(255, 'n') };
	std::vector<std::string> args = { "--totals", file("totals.csv"),
		"--junit", file("junit") };
	for (const std::string &name : names) {
		built(name, "fork_wait", FORK_WAIT);
		args.push_back(folder(name));
	}
	// A report that cannot be written keeps no other from being.
	built("blocked", "fork_wait", FORK_WAIT);
	args.push_back(folder("blocked"));
	std::filesystem::create_directories(file("junit/blocked.xml"));
	Graded g = grade(args);
	EXPECT_EQ(g.status, 1) << g.err;
	EXPECT_NE(g.err.find("/junit/blocked.xml: Is a directory\n"),
	    std::string::npos)
	    << g.err;

	// A score line per student and the class's: a name forges none.
	const auto text = lines_of(g.out);
	EXPECT_EQ(std::count_if(text.begin(), text.end(),
		      [](const std::string &line) {
			      return line.rfind("  ", 0) != 0;
		      }),
	    static_cast<long>(names.size() + 2))
	    << g.out;
	const std::string score = ": 15/30 points; classic 9/20, robust 6/10";
	EXPECT_TRUE(holds(text, "accentu\xc3\xa9" + score)) << g.out;
	// Shortened on the terminal, whole in the files.
	EXPECT_TRUE(holds(
	    text, std::string(80 - score.size() - 1, 'n') + "\u2026" + score))
	    << g.out;

	const auto rows = rows_of(contents(file("totals.csv")));
	ASSERT_EQ(rows.size(), names.size() + 2);
	std::set<std::string> submissions;
	for (std::size_t i = 1; i < rows.size(); ++i) {
		ASSERT_EQ(rows[i].size(), 8U) << rows[i][0];
		const std::string &cell = rows[i][0];
		// Plain text to a spreadsheet.
		EXPECT_EQ(std::string("=+-@\t\r").find(cell.front()),
		    std::string::npos)
		    << cell;
		submissions.insert(cell);
	}
	for (const char *whole : { "quote \" & <amp>", " leading space",
		 "accentu\xc3\xa9", "carriage\rreturn", "'=1+2", "'\ttab",
		 "back\\\\slash", "not utf-8 \\xff\\xfe", "del\\x7f" })
		EXPECT_TRUE(submissions.contains(whole)) << whole;
	EXPECT_TRUE(submissions.contains(std::string(255, 'n')));
	// Quoted, for the readers that trim a field's unquoted spaces.
	EXPECT_NE(contents(file("totals.csv")).find("\n\" leading space\","),
	    std::string::npos);

	std::size_t files = 0;
	for (const auto &entry :
	    std::filesystem::directory_iterator(file("junit"))) {
		EXPECT_LE(entry.path().filename().string().size(), 255U);
		files += entry.is_regular_file() ? 1 : 0;
	}
	EXPECT_EQ(files, names.size());

	// What the reports' readers make of them, where they are installed.
	std::filesystem::remove(file("junit/blocked.xml"));
	std::vector<std::string> xmllint = { "xmllint", "--noout" };
	const std::filesystem::directory_iterator junit(file("junit"));
	std::transform(begin(junit), end(junit), std::back_inserter(xmllint),
	    [](const auto &entry) { return entry.path().string(); });
	expect_read(xmllint);
	const std::string read_rows =
	    "import csv, sys\n"
	    "rows = list(csv.reader(open(sys.argv[1], "
	    "encoding='utf-8', newline='')))\n"
	    "sys.exit(len(rows) != int(sys.argv[2]))";
	expect_read({ "python3", "-c", read_rows, file("totals.csv"),
	    std::to_string(names.size() + 2) });
}

// A program whose output holds what a terminal acts on, what XML and CSV
// quote, valid and invalid UTF-8, and a line far past 80 columns: each
// diff line fits, and shows the bytes escaped, the text as text.
TEST_F(Class, ShowsAnyOutputSafely)
{
	source("loud", "fork_wait.c",
	    "#include <stdio.h>\n"
	    "int main(void) {\n"
	    "\tprintf(\"\\x1b[2J esc \\x7f del \\\\ back \\xc3\\xa9t\\xc3\\xa9 "
	    "\\xff & \\\" <x>\\n\");\n"
	    "\tfor (int i = 0; i < 300; i++) putchar('w');\n"
	    "\tprintf(\"\\r\\n\");\n"
	    "\treturn 0;\n"
	    "}\n");
	Graded g = grade({ "--verbose", "--junit", file("junit"), "--csv",
	    file("grades.csv"), folder("loud") });
	EXPECT_EQ(g.status, 0) << g.err;
	// Each line within 80 columns, with no control byte.
	lines_of(g.out);
	const std::string shown =
	    "\\x1b[2J esc \\x7f del \\\\ back \xc3\xa9t\xc3\xa9 \\xff & \" <x>";
	EXPECT_NE(g.out.find("+ " + shown + "\n"), std::string::npos) << g.out;
	EXPECT_NE(g.out.find("+ wwwwwwww"), std::string::npos) << g.out;
	EXPECT_NE(g.out.find(" [cut]\n"), std::string::npos) << g.out;
	// The same escapes in JUnit, well formed.
	const std::string xml = contents(file("junit/loud.xml"));
	EXPECT_NE(xml.find("\\x1b[2J esc \\x7f del \\\\ back \xc3\xa9t\xc3\xa9 "
			   "\\xff &amp; &quot; &lt;x&gt;"),
	    std::string::npos)
	    << xml;
	expect_read({ "xmllint", "--noout", file("junit/loud.xml") });
}

// Where tracing is refused, the cases that need the child's pid are
// skipped, and JUnit says so with <skipped>, well formed: a skip is no
// failure, and the class still passes.
TEST_F(Class, SkipsInJUnitWhereTracingIsRefused)
{
#if !defined(__x86_64__)
	GTEST_SKIP() << "the filter that refuses ptrace is x86-64's";
#endif
	built("ann lee", "fork_wait", FORK_WAIT);
	built("ann lee", "fork_pids", FORK_PIDS);
#ifdef SANITIZED
	// LeakSanitizer stops the world through ptrace, which is refused.
	const char *asan = std::getenv("ASAN_OPTIONS");
	const std::string kept = asan == nullptr ? "" : asan;
	setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
#endif
	Graded g = grade(
	    { "--junit", file("junit"), folder("ann lee") }, Tracing::refused);
#ifdef SANITIZED
	if (asan == nullptr)
		unsetenv("ASAN_OPTIONS");
	else
		setenv("ASAN_OPTIONS", kept.c_str(), 1);
#endif
	ASSERT_EQ(g.status, 0) << g.err << g.out;

	harness::Place untraced = suite_runner().place();
	untraced.forks_traced = false;
	struct Program {
		const char *classname;
		const std::vector<Case> &(*cases)();
	};
	std::set<std::string> skipped;
	for (const Program p :
	    { Program{ "ann_lee.fork_wait", fork_wait_cases },
		Program{ "ann_lee.fork_pids", fork_pids_cases } })
		for (const Case &c : p.cases())
			if (!cannot_check(c, untraced).empty())
				skipped.insert(
				    std::string(p.classname) + "." + c.name);
	ASSERT_FALSE(skipped.empty());

	const std::string path = file("junit/ann lee.xml");
	expect_read({ "xmllint", "--noout", path });
	const std::string xml = contents(path);
	EXPECT_NE(xml.find("failures=\"0\" errors=\"0\" skipped=\"" +
		      std::to_string(skipped.size()) + "\""),
	    std::string::npos)
	    << xml;
	const std::regex testcase("<testcase classname=\"([^\"]*)\" "
				  "name=\"([^\"]*)\"[^>]*>([^]*?)</testcase>");
	std::set<std::string> marked;
	for (std::sregex_iterator i(xml.begin(), xml.end(), testcase), end;
	     i != end; ++i) {
		const std::string body = (*i)[3];
		EXPECT_EQ(body.find("<failure"), std::string::npos) << body;
		if (body.find(
			"<skipped message=\"the pid of the program's "
			"child cannot be learnt here") != std::string::npos)
			marked.insert((*i)[1].str() + "." + (*i)[2].str());
	}
	EXPECT_EQ(marked, skipped) << xml;
}

// Points as the teacher's file gives them, in the student's line, the
// totals and the per-case CSV.
TEST_F(Class, CountsThePointsTheTeacherGives)
{
	const Exercise *faulty = nullptr;
	for (const Exercise &e : exercises())
		if (std::string(e.name) == "fork_pids_child_loses_buffer")
			faulty = &e;
	ASSERT_NE(faulty, nullptr);
	built("ann", "fork_wait", FORK_WAIT);
	built("ann", "fork_pids", faulty->path);
	std::ofstream(file("points")) << "# robust cases are worth less\n"
				      << "classic 2\n"
				      << "fork_pids.pipe 5\n"
				      << "robust 0.5\n";
	// Each case's worth, as the file says, and whether it passes.
	double points = 0;
	double maximum = 0;
	for (const Case &c : fork_wait_cases()) {
		maximum += c.robust == nullptr ? 2 : 0.5;
		points += c.robust == nullptr ? 2 : 0.5;
	}
	for (const Case &c : fork_pids_cases()) {
		const bool skip =
		    !cannot_check(c, suite_runner().place()).empty();
		double worth = std::string(c.name) == "pipe" ? 5
		    : c.robust == nullptr                    ? 2
							     : 0.5;
		maximum += skip ? 0 : worth;
		points += skip || faulty->failing.contains(c.name) ? 0 : worth;
	}
	Graded g = grade({ "--points", file("points"), "--totals",
	    file("totals.csv"), "--csv", file("cases.csv"), folder("ann") });
	ASSERT_EQ(g.status, 0) << g.err;
	auto text = [](double p) {
		std::ostringstream out;
		out << p;
		return out.str();
	};
	EXPECT_EQ(
	    g.out.rfind(
		"ann: " + text(points) + "/" + text(maximum) + " points; ", 0),
	    0U)
	    << g.out;
	const auto totals = rows_of(contents(file("totals.csv")));
	ASSERT_EQ(totals.size(), 2U);
	EXPECT_EQ(totals[0],
	    (std::vector<std::string>{ "submission", "name", "id", "classic",
		"robust", "points", "maximum", "status" }));
	EXPECT_EQ(totals[1][0], "ann");
	EXPECT_EQ(totals[1][5], text(points));
	EXPECT_EQ(totals[1][6], text(maximum));
	EXPECT_EQ(totals[1][7], "graded");
	const auto cases = rows_of(contents(file("cases.csv")));
	auto pipe = std::find_if(cases.begin(), cases.end(),
	    [](const std::vector<std::string> &row) {
		    return row.size() == 8 && row[1] == "fork_pids" &&
			row[2] == "pipe";
	    });
	ASSERT_NE(pipe, cases.end());
	EXPECT_EQ((*pipe)[4], "fail");
	EXPECT_EQ((*pipe)[6], "0");
	EXPECT_EQ((*pipe)[7], "5");
}

// The grader as a teacher's shell starts it, its standard output on a pipe
// of the test's and its scratch folder under tmpdir: as this process's
// user, or as a uid of its own that no other process has.
struct Started {
	pid_t pid = -1;
	int out = -1; // the read end of its standard output
};

// Whether another uid may run the grader: each folder above it searchable
// by others, as a clone in a private home folder is not.
bool
grader_reachable_by_others()
{
	struct stat seen;
	for (std::filesystem::path at = GRADER;; at = at.parent_path()) {
		if (stat(at.c_str(), &seen) != 0 ||
		    (seen.st_mode & S_IXOTH) == 0)
			return false;
		if (at == at.parent_path())
			return true;
	}
}

struct Start {
	std::vector<std::string> args;
	std::string tmpdir;
	std::string err; // the file its standard error goes to
	bool as_user;
	std::string procs{}; // a cgroup.procs it joins first, if any
};

Started
start_grader(const Start &how)
{
	std::vector<std::string> words = { GRADER };
	words.insert(words.end(), how.args.begin(), how.args.end());
	std::vector<std::string> variables = { "TMPDIR=" + how.tmpdir };
	for (char **v = environ; *v != nullptr; ++v)
		if (std::string(*v).rfind("TMPDIR=", 0) != 0)
			variables.emplace_back(*v);
	auto pointers = [](std::vector<std::string> &list) {
		std::vector<char *> p;
		p.reserve(list.size() + 1);
		std::transform(list.begin(), list.end(), std::back_inserter(p),
		    [](std::string &word) { return word.data(); });
		p.push_back(nullptr);
		return p;
	};
	std::vector<char *> argv = pointers(words);
	std::vector<char *> envp = pointers(variables);
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return {};
	pid_t child = fork();
	if (child == 0) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		int e =
		    open(how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		const uid_t user = harness::run_id(getpid());
		int joined = how.procs.empty()
		    ? -1
		    : open(how.procs.c_str(), O_WRONLY | O_CLOEXEC);
		if (e < 0 || dup2(ends[1], 1) < 0 || dup2(e, 2) < 0 ||
		    (!how.procs.empty() && write(joined, "0", 1) != 1) ||
		    (how.as_user && geteuid() == 0 &&
			(setgroups(0, nullptr) != 0 ||
			    setresgid(user, user, user) != 0 ||
			    setresuid(user, user, user) != 0)))
			_exit(127);
		execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	close(ends[1]);
	return { child, ends[0] };
}

// The grader's first line, once it is out: a student is graded, and
// others are under way.
std::string
first_line(int fd)
{
	std::string text;
	pollfd ready = { fd, POLLIN, 0 };
	while (text.find('\n') == std::string::npos &&
	    poll(&ready, 1, 60000) == 1) {
		char buffer[4096];
		ssize_t n = read(fd, buffer, sizeof buffer);
		if (n <= 0)
			break;
		text.append(buffer, static_cast<std::size_t>(n));
	}
	return text.substr(0, text.find('\n'));
}

// Where the memory groups of this process's children are made.
std::filesystem::path
memory_groups()
{
	std::ifstream self("/proc/self/cgroup");
	std::filesystem::path v2;
	for (std::string line; std::getline(self, line);) {
		const std::size_t first = line.find(':');
		const std::size_t second = line.find(':', first + 1);
		const std::string controllers =
		    line.substr(first + 1, second - first - 1);
		if (controllers == "memory")
			return "/sys/fs/cgroup/memory" +
			    line.substr(second + 1);
		if (line.rfind("0::", 0) == 0)
			v2 = "/sys/fs/cgroup" + line.substr(3);
	}
	return v2;
}

// What a grader and its workers could leave: processes (which come to this
// process, a subreaper, once their parents are gone), its folders, the
// memory groups of its processes.
void
expect_nothing_left(
    const std::string &tmpdir, const std::vector<pid_t> &processes)
{
	EXPECT_EQ(children_but_the_keeper(), std::vector<pid_t>{});
	struct stat pids {};
	stat("/proc/self/ns/pid", &pids);
	const ino_t pid_namespace = pids.st_ino;
	std::error_code ignored;
	EXPECT_TRUE(std::filesystem::is_empty(tmpdir, ignored)) << tmpdir;
	for (pid_t pid : processes)
		EXPECT_FALSE(std::filesystem::exists(memory_groups() /
		    ("fork-demos-" + std::to_string(pid_namespace) + "-" +
			std::to_string(pid))))
		    << pid;
}

// A class of two: one whose cases pass at once, and one whose program
// hangs in each, compiled by the grader.
class Busy : public Class {
protected:
	void SetUp() override
	{
		Class::SetUp();
		if (IsSkipped())
			return;
		// Within a user's reach, for the rows that grade as one.
		chmod(file("").c_str(), 0755);
		built("ann", "fork_wait", FORK_WAIT);
		built("ann", "fork_pids", FORK_PIDS);
		source("bo", "fork_wait.c",
		    "#include <unistd.h>\nint main(void) { for (;;) "
		    "pause(); }\n");
		tmpdir_ = file("tmp");
		std::filesystem::create_directory(tmpdir_);
		chmod(tmpdir_.c_str(), 01777);
	}
	Started start(bool as_user = false, const char *jobs = nullptr) const
	{
		std::vector<std::string> args = { "--csv", file("grades.csv"),
			folder("ann"), folder("bo") };
		if (jobs != nullptr)
			args.insert(args.begin(), { "--jobs", jobs });
		return start_grader({ .args = args,
		    .tmpdir = tmpdir_,
		    .err = file("err"),
		    .as_user = as_user });
	}
	std::string tmpdir_;
};

struct End {
	const char *name;
	int signal; // sent once a student is out; SIGPIPE: the reader leaves
	bool as_user;
};

void
PrintTo(const End &e, std::ostream *os)
{
	*os << e.name;
}

class Ending : public Busy, public testing::WithParamInterface<End> {};

// Ended mid-class, the grader ends its runs, removes its folders and its
// groups, and ends by the signal, as a shell expects of it.
TEST_P(Ending, LeavesNothing)
{
	const End &e = GetParam();
	if (e.as_user && geteuid() == 0 && !grader_reachable_by_others())
		GTEST_SKIP() << "the grader's folder is closed to other users";
	// Two workers: the hanging student's cases, one after another, are
	// still running when the signal comes, however slow the machine. A
	// closed pipe is met only at the next line, theirs, at any speed.
	Started g = start(e.as_user, e.signal == SIGPIPE ? nullptr : "2");
	ASSERT_GT(g.pid, 0);
	EXPECT_EQ(first_line(g.out).rfind("ann: ", 0), 0U)
	    << contents(file("err"));
	std::vector<pid_t> processes = harness::all_children_of(g.pid);
	processes.push_back(g.pid);
	if (e.signal == SIGPIPE)
		close(g.out);
	else
		kill(g.pid, e.signal);
	int status = 0;
	ASSERT_EQ(waitpid(g.pid, &status, 0), g.pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal)
	    << "status " << status << ": " << contents(file("err"));
	if (e.signal != SIGPIPE)
		close(g.out);
	expect_nothing_left(tmpdir_, processes);
}

INSTANTIATE_TEST_SUITE_P(Grader, Ending,
    testing::Values(
	End{ .name = "interrupted", .signal = SIGINT, .as_user = false },
	End{ .name = "terminated", .signal = SIGTERM, .as_user = false },
	End{ .name = "hung_up", .signal = SIGHUP, .as_user = false },
	End{ .name = "closed_pipe", .signal = SIGPIPE, .as_user = false },
	End{ .name = "interrupted_as_user", .signal = SIGINT, .as_user = true },
	End{ .name = "terminated_as_user", .signal = SIGTERM, .as_user = true },
	End{ .name = "hung_up_as_user", .signal = SIGHUP, .as_user = true },
	End{ .name = "closed_pipe_as_user",
	    .signal = SIGPIPE,
	    .as_user = true }),
    param_name<End>);

// Killed, the grader's workers still end their runs; the folder it could
// not remove is removed by the next grader.
TEST_F(Busy, KilledLeavesItsFolderToTheNextGrader)
{
	Started g = start();
	ASSERT_GT(g.pid, 0);
	EXPECT_EQ(first_line(g.out).rfind("ann: ", 0), 0U)
	    << contents(file("err"));
	std::vector<pid_t> processes = harness::all_children_of(g.pid);
	kill(g.pid, SIGKILL);
	ASSERT_EQ(waitpid(g.pid, nullptr, 0), g.pid);
	close(g.out);
	// Its workers, its keeper and any it started after the list was
	// read come here, a subreaper, and end.
	for (std::vector<pid_t> left;
	     !(left = children_but_the_keeper()).empty();)
		for (pid_t child : left)
			waitpid(child, nullptr, 0);
	EXPECT_FALSE(std::filesystem::is_empty(tmpdir_));

	Started next = start_grader({ .args = { folder("ann") },
	    .tmpdir = tmpdir_,
	    .err = file("err"),
	    .as_user = false });
	ASSERT_GT(next.pid, 0);
	first_line(next.out);
	int status = 0;
	ASSERT_EQ(waitpid(next.pid, &status, 0), next.pid);
	close(next.out);
	EXPECT_EQ(status, 0) << contents(file("err"));
	processes.push_back(g.pid);
	expect_nothing_left(tmpdir_, processes);
}

// Whether worker has a run of the hanging program that is not over.
bool
running_hanging(pid_t worker)
{
	for (pid_t run : harness::all_children_of(worker)) {
		std::optional<harness::Status> status = harness::status_of(run);
		if (status && status->name == "fork_wait" &&
		    status->state != 'Z')
			return true;
	}
	return false;
}

// Whether pid has stopped, within a few seconds of being told to.
bool
stopped(pid_t pid)
{
	for (int tries = 0; tries < 5000; ++tries) {
		std::optional<harness::Status> status = harness::status_of(pid);
		if (!status)
			return false;
		if (status->state == 'T')
			return true;
		usleep(1000);
	}
	return false;
}

// A worker killed mid-run fails the case it ran, and that case alone; what
// its run left is ended.
TEST_F(Busy, WorkerKilledFailsItsCase)
{
	Started g = start();
	ASSERT_GT(g.pid, 0);
	EXPECT_EQ(first_line(g.out).rfind("ann: ", 0), 0U);
	// A worker whose run is the hanging program's, held stopped while
	// that is checked: a worker reaps its run before it answers, so a
	// run still its child is the case it has not answered yet. Seen
	// running, it could answer before the kill, and die idle.
	pid_t killed = -1;
	for (int tries = 0; killed == -1 && tries < 30000; ++tries) {
		for (pid_t worker : harness::all_children_of(g.pid)) {
			if (killed != -1 || !running_hanging(worker))
				continue;
			kill(worker, SIGSTOP);
			if (stopped(worker) && running_hanging(worker))
				killed = worker;
			else
				kill(worker, SIGCONT);
		}
		usleep(1000);
	}
	ASSERT_NE(killed, -1);
	kill(killed, SIGKILL);
	std::string rest;
	for (char buffer[4096];;) {
		ssize_t n = read(g.out, buffer, sizeof buffer);
		if (n <= 0)
			break;
		rest.append(buffer, static_cast<std::size_t>(n));
	}
	close(g.out);
	int status = 0;
	ASSERT_EQ(waitpid(g.pid, &status, 0), g.pid);
	EXPECT_EQ(status, 0) << contents(file("err"));

	std::map<std::string, int> reasons; // of bo's fork_wait
	for (const auto &row : rows_of(contents(file("grades.csv")))) {
		ASSERT_GE(row.size(), 6U);
		if (row[0] == "ann") {
			EXPECT_EQ(row[4], "pass") << row[2];
		}
		if (row[0] == "bo" && row[1] == "fork_wait" && row[4] == "fail")
			++reasons[row[5]];
	}
	EXPECT_EQ(reasons["the grader's worker was killed by Killed"], 1)
	    << rest;
	expect_nothing_left(tmpdir_, { g.pid, killed });
}

// A neighbour that holds more memory than a run is allowed, in a dozen
// processes at once, fails its own cases; honest students beside it pass
// all theirs, each run bounded in a memory group of its own.
TEST_F(Class, HostileNeighbourChangesNoHonestVerdict)
{
	std::vector<std::string> args = { "--csv", file("grades.csv") };
	built("hoarder", "fork_wait", HOARD);
	built("hoarder", "fork_pids", HOARD);
	args.push_back(folder("hoarder"));
	for (int i = 0; i < 8; ++i) {
		const std::string student = "honest " + std::to_string(i);
		built(student, "fork_wait", FORK_WAIT);
		built(student, "fork_pids", FORK_PIDS);
		args.push_back(folder(student));
	}
	Graded g = grade(args);
	EXPECT_EQ(g.status, 0) << g.err;
	std::size_t honest = 0;
	for (const auto &row : rows_of(contents(file("grades.csv"))))
		if (row.size() >= 6 && row[0].rfind("honest ", 0) == 0) {
			++honest;
			EXPECT_EQ(row[4], "pass")
			    << row[0] << " " << row[2] << ": " << row[5];
		}
	EXPECT_EQ(honest, 8U * 30U);
}

// Moodle's offline grading worksheet, as the teacher downloads it: the
// grade and feedback of each participant graded are filled in, and every
// other byte stays as it was.
TEST_F(Class, FillsInMoodlesWorksheet)
{
	const std::string header =
	    "\xef\xbb\xbf\"Identifier\",\"Full name\",\"Email address\","
	    "\"Status\",\"Grade\",\"Maximum Grade\",\"Grade can be changed\","
	    "\"Last modified (submission)\",\"Last modified (grade)\","
	    "\"Feedback comments\"\n";
	const std::string ann =
	    "\"Participant 101\",\"Ann Lee\",ann@example.org,\"Submitted for "
	    "grading\",,100.00,Yes,\"Monday, 1 December 2026, 10:00 AM\",-,\n";
	const std::string bo =
	    "\"Participant 102\",\"Bo \"\"the\"\" Second, Jr\",bo@example.org,"
	    "\"No submission\",,100.00,Yes,-,-,\n";
	const std::string cy = "Participant 103,Cy,cy@example.org,Submitted,"
			       "7.5,\"10,00\",Yes,-,-,\"old, \"\"kept\"\"?\"\n";
	std::ofstream(file("worksheet.csv")) << header << ann << bo << cy;
	built("Ann Lee_101_assignsubmission_file_", "fork_wait", FORK_WAIT);
	built("Ann Lee_101_assignsubmission_file_", "fork_pids", FORK_PIDS);
	built("Cy_103_assignsubmission_file_", "fork_wait", FORK_WAIT);
	built("Di_104_assignsubmission_file_", "fork_wait", FORK_WAIT);
	Graded g = grade({ "--moodle-worksheet", file("worksheet.csv"),
	    file("filled.csv"), folder("Ann Lee_101_assignsubmission_file_"),
	    folder("Cy_103_assignsubmission_file_"),
	    folder("Di_104_assignsubmission_file_") });
	EXPECT_EQ(g.status, 0) << g.err;
	EXPECT_NE(g.err.find(": Di: not in "), std::string::npos) << g.err;

	const std::string filled = contents(file("filled.csv"));
	// Byte for byte: the header, and the row of no one graded.
	EXPECT_EQ(filled.rfind(header, 0), 0U) << filled;
	EXPECT_NE(filled.find("\n" + bo), std::string::npos) << filled;
	const auto before = rows_of(header + ann + bo + cy);
	const auto after = rows_of(filled);
	ASSERT_EQ(after.size(), before.size()) << filled;
	for (std::size_t i = 0; i < before.size(); ++i) {
		ASSERT_EQ(after[i].size(), before[i].size()) << i;
		for (std::size_t f = 0; f < before[i].size(); ++f)
			if (i == 0 || i == 2 || (f != 4 && f != 9)) {
				EXPECT_EQ(after[i][f], before[i][f])
				    << i << ", " << f;
			}
	}
	// On the worksheet's own scale, its decimal comma read.
	EXPECT_EQ(after[1][4], "100.00");
	EXPECT_EQ(after[3][4], "5.00");
	EXPECT_EQ(after[1][9].rfind("30/30 points (classic 20/20, robust "
				    "10/10)",
		      0),
	    0U)
	    << after[1][9];
	EXPECT_EQ(
	    after[3][9].rfind("15/30 points (classic 9/20, robust 6/10)"
			      "; fork_pids: each case fails: no fork_pids, ",
		0),
	    0U)
	    << after[3][9];
}

// What Gradescope's autograder and Classroom's reporter read, by a JSON
// parser: a test per case with its points, the total the tests' sum.
TEST_F(Class, WritesWhatThePlatformsRead)
{
	built("ann", "fork_wait", FORK_WAIT);
	built("ann", "fork_pids", EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER);
	std::ofstream(file("points")) << "robust 2\n";
	Graded g = grade(
	    { "--points", file("points"), "--gradescope", file("results.json"),
		"--classroom", file("classroom.json"), folder("ann") });
	ASSERT_EQ(g.status, 0) << g.err;
	const std::string check = R"(
import json, sys
g = json.load(open(sys.argv[1]))
c = json.load(open(sys.argv[2]))
tests = g["tests"]
assert len(tests) == int(sys.argv[3]), len(tests)
for t in tests:
    assert set(t) >= {"name", "score", "max_score", "output", "visibility"}, t
    assert t["visibility"] == "visible"
    assert t["status"] == ("passed" if t["score"] == t["max_score"] else "failed"), t
assert g["score"] == sum(t["score"] for t in tests), g["score"]
assert sum(t["max_score"] for t in tests) == 40
pipe = [t for t in tests if t["name"] == "fork_pids.pipe"][0]
assert pipe["score"] == 0 and "standard output" in pipe["output"], pipe
assert c["version"] == 1 and c["status"] == "fail" and c["max_score"] == 40
assert [t["name"] for t in c["tests"]] == [t["name"] for t in tests]
assert sum(t["score"] for t in c["tests"]) == g["score"]
)";
	std::ofstream(file("check.py")) << check;
	const std::size_t cases =
	    fork_wait_cases().size() + fork_pids_cases().size();
	expect_read({ "python3", file("check.py"), file("results.json"),
	    file("classroom.json"), std::to_string(cases) });
	if (HasFailure())
		ADD_FAILURE() << contents(file("results.json"));
}

// Where this process's pids cgroup is, in v1's pids hierarchy or v2's.
std::filesystem::path
pids_group()
{
	std::ifstream self("/proc/self/cgroup");
	std::filesystem::path v2;
	for (std::string line; std::getline(self, line);) {
		const std::size_t first = line.find(':');
		const std::size_t second = line.find(':', first + 1);
		if (line.substr(first + 1, second - first - 1) == "pids")
			return "/sys/fs/cgroup/pids" + line.substr(second + 1);
		if (line.rfind("0::", 0) == 0)
			v2 = "/sys/fs/cgroup" + line.substr(3);
	}
	return v2;
}

// A pids cgroup of 64 made at group; else why none could be.
std::string
made_pids_group(const std::filesystem::path &group)
{
	std::error_code error;
	if (!std::filesystem::create_directory(group, error))
		return "no pids cgroup to make here: " + error.message();
	if (!(std::ofstream(group / "pids.max") << "64\n" << std::flush)) {
		std::filesystem::remove(group, error);
		return "no pids limit to set here";
	}
	return "";
}

// In a pids cgroup of 64, a class at the default --jobs: the grader runs
// fewer at once, says so, and no refused fork is taken for a student's
// fault.
TEST_F(Class, FitsThePidsLimit)
{
	const std::filesystem::path group =
	    pids_group() / ("fork-demos-pids-" + std::to_string(getpid()));
	if (const std::string why = made_pids_group(group); !why.empty())
		GTEST_SKIP() << why;
	std::error_code error;
	std::vector<std::string> words = { GRADER, "--csv",
		file("grades.csv") };
	for (int i = 0; i < 4; ++i) {
		const std::string student = "s" + std::to_string(i);
		built(student, "fork_wait", FORK_WAIT);
		built(student, "fork_pids", FORK_PIDS);
		words.push_back(folder(student));
	}
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(argv),
	    [](std::string &word) { return word.data(); });
	argv.push_back(nullptr);
	const std::string procs = (group / "cgroup.procs").string();
	const std::string err = file("err");
	pid_t child = fork();
	if (child == 0) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		int joined = open(procs.c_str(), O_WRONLY);
		int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int null = open("/dev/null", O_WRONLY);
		if (joined < 0 || write(joined, "0", 1) != 1 || e < 0 ||
		    null < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0)
			_exit(126);
		execv(argv[0], argv.data());
		_exit(127);
	}
	int status = -1;
	waitpid(child, &status, 0);
	std::filesystem::remove(group, error);
	ASSERT_NE(status, 126 << 8) << "could not join " << procs;
	EXPECT_EQ(status, 0) << contents(err);
	EXPECT_NE(contents(err).find("the pids limit leaves room for "),
	    std::string::npos)
	    << contents(err);
	for (const auto &row : rows_of(contents(file("grades.csv"))))
		if (row.size() >= 6 && row[0] != "submission") {
			EXPECT_EQ(row[4], "pass")
			    << row[0] << " " << row[2] << ": " << row[5];
		}
}

// A pids cgroup that meets its limit while the class is graded, by
// processes joined to it (which the limit does not stop): the grader's
// next fork, its run's or a student's, is refused, and the grader says so
// once and exits 1; no refused fork is taken for a student's failure.
TEST_F(Busy, SaysAForkRefusedAtThePidsLimit)
{
	const std::filesystem::path group =
	    pids_group() / ("fork-demos-refused-" + std::to_string(getpid()));
	if (const std::string why = made_pids_group(group); !why.empty())
		GTEST_SKIP() << why;
	std::error_code error;
	const std::string procs = (group / "cgroup.procs").string();
	Started g = start_grader({ .args = { "--csv", file("grades.csv"),
				       folder("ann"), folder("bo") },
	    .tmpdir = tmpdir_,
	    .err = file("err"),
	    .as_user = false,
	    .procs = procs });
	ASSERT_GT(g.pid, 0);
	const std::string first = first_line(g.out);
	std::vector<pid_t> holders;
	for (int i = 0; i < 64; ++i) {
		pid_t holder = fork();
		if (holder == 0) {
			pause();
			_exit(0);
		}
		if (holder > 0) {
			holders.push_back(holder);
			std::ofstream(procs) << holder << std::flush;
		}
	}
	std::string rest;
	for (char buffer[4096];;) {
		ssize_t n = read(g.out, buffer, sizeof buffer);
		if (n <= 0)
			break;
		rest.append(buffer, static_cast<std::size_t>(n));
	}
	close(g.out);
	int status = 0;
	waitpid(g.pid, &status, 0);
	for (pid_t holder : holders)
		kill(holder, SIGKILL);
	for (pid_t holder : holders)
		waitpid(holder, nullptr, 0);
	std::filesystem::remove(group, error);

	EXPECT_EQ(first.rfind("ann: 30/30 points", 0), 0U) << first;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
	    << status << "\n"
	    << rest << contents(file("err"));
	std::vector<std::string> said;
	std::istringstream lines(contents(file("err")));
	for (std::string line; std::getline(lines, line);)
		if (line.find(std::strerror(EAGAIN)) != std::string::npos)
			said.push_back(line);
	ASSERT_EQ(said.size(), 1U) << contents(file("err"));
	EXPECT_EQ(said[0].rfind("fork-demos-grade: ", 0), 0U) << said[0];
	EXPECT_EQ(rest.find("class: "), std::string::npos) << rest;
}

// A grader whose parent ignored SIGCHLD, which exec keeps: its workers and
// runs are still its own to wait for, and the class is graded as anywhere.
TEST_F(Class, GradesWhereSigchldWasIgnored)
{
	built("ann", "fork_wait", FORK_WAIT);
	built("ann", "fork_pids", FORK_PIDS);
	const std::string out = file("out");
	const std::string err = file("err");
	std::string grader = GRADER;
	std::string student = folder("ann");
	// Made before the fork: the child of a process with threads may not
	// allocate.
	// cppcheck-suppress variableScope
	char *argv[] = { grader.data(), student.data(), nullptr };
	pid_t child = fork();
	if (child == 0) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		(void)signal(SIGCHLD, SIG_IGN);
		int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
			_exit(126);
		execv(argv[0], argv);
		_exit(127);
	}
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_EQ(status, 0) << contents(err);
	EXPECT_EQ(contents(out).substr(0, contents(out).find('\n')),
	    "ann: 30/30 points; classic 20/20, robust 10/10")
	    << contents(out) << contents(err);
}

// The grader under RLIMIT_NPROC, which counts the user's processes and,
// where the runs have no uid of their own, theirs: with room for a worker
// and its run it grades as anywhere; with less, it says that a fork was
// refused, once, and exits 1. No refused fork is a student's failure.
struct Processes {
	const char *name;
	rlim_t beside; // processes allowed beside what the user has now
	bool graded;   // room for a worker and its run
};

void
PrintTo(const Processes &p, std::ostream *os)
{
	*os << p.name;
}

class Nproc : public Class, public testing::WithParamInterface<Processes> {};

TEST_P(Nproc, GradesOrSaysTheForkRefused)
{
	const Processes &row = GetParam();
	// A bound of root's own processes is not the bound a class meets.
	if (geteuid() == 0 && !suite_runner().place().own_ids)
		GTEST_SKIP() << "no uid but root's to bound here";
	if (geteuid() == 0 && !grader_reachable_by_others())
		GTEST_SKIP() << "the grader's folder is closed to other users";
	chmod(file("").c_str(), 0755);
	std::vector<std::string> words = { GRADER, "--jobs", "2" };
	for (const char *student : { "ann", "bo", "cy" }) {
		built(student, "fork_wait", FORK_WAIT);
		built(student, "fork_pids", FORK_PIDS);
		words.push_back(folder(student));
	}
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(argv),
	    [](std::string &word) { return word.data(); });
	argv.push_back(nullptr);
	const std::string out = file("out");
	const std::string err = file("err");
	// As root, a uid that has no process but the grader's; as a user,
	// the user's own, whose processes now are counted in.
	const uid_t user =
	    geteuid() == 0 ? harness::run_id(getpid()) : getuid();
	rlim_t now = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		struct stat seen;
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") == std::string::npos &&
		    stat(entry.path().c_str(), &seen) == 0 &&
		    seen.st_uid == user)
			++now;
	}
	pid_t child = fork();
	if (child == 0) {
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		const rlimit bound = { now + row.beside, now + row.beside };
		if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
		    (geteuid() == 0 &&
			(setgroups(0, nullptr) != 0 ||
			    setresgid(user, user, user) != 0)) ||
		    setrlimit(RLIMIT_NPROC, &bound) != 0 ||
		    (geteuid() == 0 && setresuid(user, user, user) != 0))
			_exit(126);
		execv(argv[0], argv.data());
		_exit(127);
	}
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status)) << status;
	ASSERT_NE(WEXITSTATUS(status), 126) << "could not become " << user;
	std::vector<std::string> said;
	std::istringstream lines(contents(err));
	for (std::string line; std::getline(lines, line);)
		if (line.rfind("fork-demos-grade: ", 0) == 0 &&
		    line.rfind("fork-demos-grade: --jobs ", 0) != 0)
			said.push_back(line);
	// Every student shown is shown with full marks.
	for (const std::string &line : lines_of(contents(out)))
		if (line.find(" points; classic ") != std::string::npos &&
		    line.rfind("class: ", 0) != 0) {
			EXPECT_NE(
			    line.find(": 30/30 points"), std::string::npos)
			    << line << "\n"
			    << contents(err);
		}
	// A user's processes are counted with the user's other tests, which
	// ctest runs at the same time: as they end, room the row did not
	// leave may come, and either outcome, each whole, is right.
	const bool counted_alone = geteuid() == 0;
	if (row.graded || (!counted_alone && WEXITSTATUS(status) == 0)) {
		EXPECT_EQ(WEXITSTATUS(status), 0) << contents(err);
		EXPECT_EQ(said, std::vector<std::string>{}) << contents(err);
		EXPECT_NE(
		    contents(out).find("class: 3 of 3 graded, 90/90 points"),
		    std::string::npos)
		    << contents(out);
		return;
	}
	EXPECT_EQ(WEXITSTATUS(status), 1) << contents(err);
	ASSERT_EQ(said.size(), 1U) << contents(err);
	EXPECT_NE(said[0].find(std::strerror(EAGAIN)), std::string::npos)
	    << said[0];
	EXPECT_EQ(contents(out).find("class: "), std::string::npos)
	    << contents(out);
}

INSTANTIATE_TEST_SUITE_P(Grader, Nproc,
    testing::Values(
	// Not even the probe's keeper.
	Processes{ .name = "none", .beside = 1, .graded = false },
	// Room for workers, not for their runs' forks.
	Processes{ .name = "workers_not_runs", .beside = 8, .graded = false },
	// A run, not the bound of its processes.
	Processes{
	    .name = "short_of_the_bound", .beside = 16, .graded = false },
	Processes{ .name = "one_worker", .beside = 30, .graded = true },
	Processes{ .name = "two_workers", .beside = 60, .graded = true }),
    param_name<Processes>);

} // namespace
