// The demo script, run against the built programs, shows each effect and
// its cause in lines that 80 columns hold, says of each run only what that
// run showed, draws each traced run as its trace has it, pauses so that
// nothing scrolls away unread, and only where someone can answer, and
// still runs where strace, stdbuf, a pseudo-terminal or TMPDIR is not. Its
// lesson shows each run before it asks, takes answers as people give them,
// scores them against the runs and resumes where it was stopped.
//
// FORK_DEMO_BUILD names the build folder (an absolute path) of this tree
// built against another C library (build/musl): the demo then runs that
// build's programs and helpers, and every reading must be as true of them.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "own_build_only.hpp"
#include "process.hpp"
#include "scratch.hpp"
#include "suite_runner.hpp"

namespace {

namespace fs = std::filesystem;
using harness::Output;

// Each run's heading, and what follows it up to the next.
using Sections = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> headings = { "fork_wait", "fork_wait | cat",
	"stdbuf -oL fork_wait | cat",
	"strace -f -s 256 -o log fork_wait | cat >/dev/null",
	"fork_wait_exit | cat", "fork_pids", "fork_pids | cat",
	"stdbuf -oL fork_pids | cat",
	"strace -f -s 256 -o log fork_pids | cat >/dev/null",
	"strace -f -s 256 -o log stdbuf -o16 fork_pids | cat",
	"fork_pids_fflush | cat", "fork_pids_setvbuf | cat",
	"fork_pids__exit | cat" };
const std::string wait_trace = headings[3];
const std::string pids_trace = headings[8];
const std::string half_line = headings[9];

// The demo's own programs and the sources it shows, in the folder that it
// is given.
const std::vector<std::string> helpers = { "ontty", "buffer_size",
	"fork_wait_exit", "fork_pids_fflush", "fork_pids_setvbuf",
	"fork_pids__exit", "fork_wait.cpp.txt", "fork_pids.cpp.txt",
	"fork_wait_exit.diff", "fork_pids_fflush.diff",
	"fork_pids_setvbuf.diff", "fork_pids__exit.diff" };

const std::string prompt = "Press Enter to go on. ";
// The lesson's questions; where nothing echoes the answer typed, what
// follows stands on the question's line.
struct Question {
	std::string text;
	std::string kind; // survive, lines, first, openings, start
};
const std::vector<Question> questions = {
	{ "Will the child's line get out? [y/n] ", "survive" },
	{ "How many lines will it print? [a number] ", "lines" },
	{ "Who writes first: the child, the parent, or the parent alone? "
	  "[c/p/a] ",
	    "first" },
	{ "How many times will all'inizio, the opening line's first word, be "
	  "printed? ",
	    "openings" },
	{ "Start with fork_wait, or go straight to fork_pids' part? [w/p] ",
	    "start" },
	{ "Resume there, start over, or start at fork_pids' part? [r/s/p] ",
	    "resume" },
};

// The height of the harness's terminal, which the demo fits.
constexpr std::size_t screen_lines = 24;

// The build the demo runs: this tree's, or the one FORK_DEMO_BUILD names.
struct Build {
	std::string fork_wait;
	std::string fork_pids;
	std::string helpers;
	bool own;
};

Build
build_under_test()
{
	const char *other = std::getenv("FORK_DEMO_BUILD");
	if (other == nullptr || *other == '\0')
		return { FORK_WAIT, FORK_PIDS, DEMO_HELPERS, true };
	fs::path top = other;
	return { top / "fork_wait/fork_wait", top / "fork_pids/fork_pids",
		top / "demo", false };
}

// Lines enough for every pause the demo may make, numbered.
std::string
numbered_lines()
{
	std::string typed;
	for (int n = 1; n <= 40; ++n)
		typed += std::to_string(n) + "\n";
	return typed;
}

bool
on_path(const char *command)
{
	return access(("/usr/bin/" + std::string(command)).c_str(), X_OK) ==
	    0 ||
	    access(("/bin/" + std::string(command)).c_str(), X_OK) == 0;
}

bool
starts(const std::string &line, const std::string &start)
{
	return line.rfind(start, 0) == 0;
}

int
count(const std::vector<std::string> &lines, const std::string &part)
{
	int n = 0;
	for (const std::string &line : lines)
		for (std::size_t at = line.find(part); at != std::string::npos;
		     at = line.find(part, at + 1))
			++n;
	return n;
}

// Where the first line that starts with start and holds part stands; -1 if
// none does.
long
find(const std::vector<std::string> &lines, const std::string &start,
    const std::string &part)
{
	auto at = std::find_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return starts(line, start) &&
			line.find(part) != std::string::npos;
	    });
	return at == lines.end() ? -1 : at - lines.begin();
}

// A paragraph of the demo's from the line at, its lines joined as one text.
std::string
paragraph(const std::vector<std::string> &lines, long at)
{
	if (at < 0)
		return "";
	std::string text = lines[at].substr(3);
	for (auto line = lines.begin() + at + 1;
	     line != lines.end() && starts(*line, "   ") &&
	     !starts(*line, "   parent ") && !starts(*line, "   child ") &&
	     !starts(*line, "   time runs") && !starts(*line, "   wN:");
	     ++line)
		text += " " + line->substr(3);
	return text;
}

// A section's reading: its last paragraph (the first, where there are
// two, introduces the run).
std::string
reading(const std::vector<std::string> &lines)
{
	long at = -1;
	for (long i = 0; i < static_cast<long>(lines.size()); ++i)
		if (starts(lines[i], "-> "))
			at = i;
	return paragraph(lines, at);
}

// Columns of a line of UTF-8: every byte but those that continue a
// character.
std::size_t
columns(const std::string &line)
{
	return static_cast<std::size_t>(
	    std::count_if(line.begin(), line.end(), [](char c) {
		    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	    }));
}

// What the program printed in a section: no paragraph, source, picture,
// verdict or trace listing of the demo's.
std::vector<std::string>
printed(const std::vector<std::string> &lines)
{
	std::vector<std::string> kept;
	std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
	    [](const std::string &line) {
		    static const std::vector<std::string> demos = { "-> ",
			    "   ", "  | ", "You said ", "Please answer ",
			    "No score ", "You were right ", "parent ",
			    "child  ", "Error relocating " };
		    return std::none_of(demos.begin(), demos.end(),
			[&](const std::string &demo) {
				return starts(line, demo);
			});
	    });
	return kept;
}

class Demo : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		build_ = build_under_test();
		// The demo runs the programs on a terminal, and is run on one.
		if (!suite_runner().place().terminals_missing.empty())
			GTEST_SKIP()
			    << "no terminal can be had here ("
			    << suite_runner().place().terminals_missing << ")";
		// The demo's copy and the programs', in a folder whose name
		// holds spaces, within the unprivileged user's reach.
		scratch_.emplace("fork demos demo");
		dir_ = scratch_->path();
		fs::copy_file(DEMO, dir_ / "demo.sh");
		fs::copy_file(build_.fork_wait, dir_ / "fork_wait");
		fs::copy_file(build_.fork_pids, dir_ / "fork_pids");
		fs::create_directory(dir_ / "helpers");
		for (const std::string &helper : helpers)
			fs::copy_file(fs::path(build_.helpers) / helper,
			    dir_ / "helpers" / helper);
#ifdef SANITIZED
		// Under strace a sanitized program hangs in its leak check, and
		// stdbuf preloads its library ahead of the sanitizer's runtime.
		const char *asan = std::getenv("ASAN_OPTIONS");
		setenv("ASAN_OPTIONS",
		    (std::string(asan == nullptr ? "" : asan) +
			":detect_leaks=0:verify_asan_link_order=0")
			.c_str(),
		    1);
#endif
	}

	void TearDown() override
	{
		if (scratch_) {
			std::error_code ignored;
			fs::permissions(dir_, fs::perms::owner_all,
			    fs::perm_options::add, ignored);
			scratch_.reset();
		}
	}

	// How the demo is started: as it is; with --lesson; or by a shell that
	// then reads a line of the terminal's and prints it after "left: ",
	// with the demo's output on the terminal or on a pipe into cat.
	// Or as the lesson under cmake --workflow: its input /dev/null, its
	// parent's the terminal, and that parent's command line the
	// workflow's.
	enum class Way {
		demo,
		lesson,
		then_read,
		piped_then_read,
		workflow_lesson
	};

	struct Run {
		// Only these commands on its PATH, or all of them.
		std::vector<std::string> commands{};
		Output output = Output::terminal;
		// What waits in the terminal's input, which is then its
		// standard input too.
		std::string typed{};
		Way way = Way::demo;
		// Words before the demo's own: its options.
		std::vector<std::string> options{};
		// Shell lines run before the demo, in the shell that starts it.
		std::string before{};
		// Files the run made, shown after the demo's output, each
		// after a line "@@ " and its name.
		std::string after_files{};
		// The programs the demo is given, where not the build's.
		std::string fork_pids{};
	};

	Sections run()
	{
		return run(Run{});
	}

	Sections run(const Run &how)
	{
		std::vector<std::string> args;
		if (!how.commands.empty()) {
			fs::path bin = dir_ / "bin";
			fs::remove_all(bin);
			fs::create_directory(bin);
			for (const std::string &command : how.commands)
				fs::create_symlink(
				    fs::path("/usr/bin") / command,
				    bin / command);
			args = { "PATH=" + bin.string(), "/bin/sh" };
		} else
			args = { "sh" };
		std::string script = how.before + "sh \"$0\" \"$@\"";
		if (how.way == Way::workflow_lesson)
			script =
			    "exec 0<&1; : cmake --workflow --preset lesson; "
			    "sh -c 'sh \"$@\" </dev/null' _ \"$0\" "
			    "\"$@\"; true";
		if (how.way == Way::piped_then_read)
			script += " | cat";
		if (how.way == Way::then_read ||
		    how.way == Way::piped_then_read)
			script += "; read -r left; echo \"left: $left\"";
		if (!how.after_files.empty())
			script += "; for f in " + how.after_files +
			    "; do echo \"@@ $f\"; cat \"$f\"; done";
		args.insert(args.end(), { "-c", script, dir_ / "demo.sh" });
		if (how.way == Way::lesson || how.way == Way::workflow_lesson)
			args.emplace_back("--lesson");
		args.insert(args.end(), how.options.begin(), how.options.end());
		args.push_back(dir_ / "fork_wait");
		args.push_back(how.fork_pids.empty()
			? (dir_ / "fork_pids").string()
			: how.fork_pids);
		args.push_back(dir_ / "helpers");
		result_ = suite_runner().run("/usr/bin/env",
		    { .output = how.output,
			.args = args,
			.typed = how.typed,
			.visible = { dir_ } });
		std::string out = result_.out;
		files_.clear();
		std::size_t at = starts(out, "@@ ") ? 0 : out.find("\n@@ ");
		if (at != std::string::npos) {
			at += at == 0 ? 0 : 1;
			std::istringstream text(out.substr(at));
			out.erase(at);
			std::string *file = nullptr;
			for (std::string line; std::getline(text, line);)
				if (starts(line, "@@ "))
					file = &files_[line.substr(3)];
				else if (file != nullptr)
					*file += line + "\n";
		}
		return parse(out);
	}

	// The demo's output in sections; where the terminal echoed the
	// answers typed, they are dropped from the questions' lines.
	Sections parse(const std::string &out, bool echoed = false)
	{
		order_.clear();
		lines_.clear();
		paused_at_.clear();
		paused_after_.clear();
		asked_.clear();
		Sections sections;
		std::vector<std::string> *section = nullptr;
		std::istringstream text(out);
		for (std::string line; std::getline(text, line);) {
			lines_.push_back(line);
			// Where nothing echoes the Enter typed, the next
			// heading follows on the prompt's line.
			if (starts(line, prompt)) {
				paused_after_.push_back(order_.size());
				paused_at_.push_back(lines_.size() - 1);
				line.erase(0, prompt.size());
			}
			for (bool more = true; more;) {
				more = false;
				for (const Question &question : questions)
					if (starts(line, question.text)) {
						asked_.push_back(question.kind);
						line.erase(0,
						    echoed
							? std::string::npos
							: question.text.size());
						more = !echoed;
					}
			}
			if (starts(line, "== ")) {
				order_.push_back(line.substr(3));
				section = &sections[line.substr(3)];
			} else if (section != nullptr && !line.empty())
				section->push_back(line);
		}
		return sections;
	}

	Build build_;
	std::optional<Scratch> scratch_;
	fs::path dir_;
	// The files named in after_files, by name, as the run left them.
	std::map<std::string, std::string> files_;
	harness::Result result_;
	std::vector<std::string> lines_;
	std::vector<std::string> order_;
	// How many runs came before each pause, and the line of its prompt.
	std::vector<std::size_t> paused_after_;
	std::vector<std::size_t> paused_at_;
	std::vector<std::string> asked_;
};

// Tests of effects that GNU's C library shows (the others' readings are
// checked all the same).
class DemoEffects : public Demo {
protected:
	void SetUp() override
	{
		Demo::SetUp();
		if (!IsSkipped() && !build_.own)
			GTEST_SKIP() << "another C library's build: its "
					"effects differ, its readings are "
					"checked";
	}
};

// A line that the child wrote, of either program.
bool
from_child(const std::string &line)
{
	return starts(line, "[figlio]") ||
	    starts(line, "sono il processo figlio");
}

// A line that the parent wrote after fork.
bool
from_parent(const std::string &line)
{
	return starts(line, "[genitore]") ||
	    starts(line, "sono il processo genitore");
}

long
first_of(
    const std::vector<std::string> &lines, bool (*which)(const std::string &))
{
	auto at = std::find_if(lines.begin(), lines.end(), which);
	return at == lines.end() ? -1 : at - lines.begin();
}

std::string
lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
	    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return text;
}

bool
says(const std::string &reading, const std::string &claim)
{
	return lower(reading).find(claim) != std::string::npos;
}

// The writes that a traced run's listing shows, in order: who, and the
// lines beneath each.
struct Write {
	std::string who;
	long count;
	std::vector<std::string> lines;
};

std::vector<Write>
writes_listed(const std::vector<std::string> &lines)
{
	std::vector<Write> writes;
	static const std::regex call(
	    R"(^(parent|child) +writev?\(1, .*\) = (\d+)$)");
	std::smatch m;
	for (std::size_t i = 0; i < lines.size(); ++i)
		if (std::regex_match(lines[i], m, call)) {
			writes.push_back({ m[1], std::stol(m[2]), {} });
			for (std::size_t j = i + 1;
			     j < lines.size() && starts(lines[j], "         ");
			     ++j)
				writes.back().lines.push_back(
				    lines[j].substr(9));
		}
	return writes;
}

// Each outcome that a section's reading states, checked against what the
// section shows: the child's line there or not, the opening line once or
// twice, which process wrote first and how often, how the bytes of each
// write add up, and what each process wrote of the opening line.
void
expect_outcomes_hold(const std::string &heading,
    const std::vector<std::string> &lines, const harness::Result &result)
{
	SCOPED_TRACE(heading);
	const std::string text = reading(lines);
	const bool traced = starts(heading, "strace") && heading != half_line;
	std::vector<std::string> shown = printed(lines);
	const std::vector<Write> writes = writes_listed(lines);
	if (traced) {
		shown.clear();
		for (const Write &write : writes)
			shown.insert(shown.end(), write.lines.begin(),
			    write.lines.end());
	}
	// A claim the reading makes must hold.
	auto holds = [&](const std::string &claim, bool held) {
		if (says(text, claim)) {
			EXPECT_TRUE(held) << claim << ": " << text << "\n"
					  << result;
		}
	};
	const auto child_lines =
	    std::count_if(shown.begin(), shown.end(), from_child);
	const int openings = count(shown, "all'inizio sono");
	holds("the child's line got out", child_lines > 0);
	holds("the child's line is back", child_lines > 0);
	holds("the child's line is lost", child_lines == 0);
	holds("printed the opening line once", openings == 1);
	holds("printed the opening line twice", openings == 2);
	holds("all'inizio was printed once", count(shown, "all'inizio") == 1);
	holds("all'inizio was printed twice", count(shown, "all'inizio") == 2);
	holds("here nothing came out",
	    count(printed(lines), "all'inizio") == 0 &&
		first_of(printed(lines), from_child) < 0 &&
		first_of(printed(lines), from_parent) < 0);
	holds("of the two lines, the child's first",
	    first_of(shown, from_child) >= 0 &&
		first_of(shown, from_child) < first_of(shown, from_parent));
	holds("of the two lines, the parent's first",
	    first_of(shown, from_parent) >= 0 &&
		first_of(shown, from_parent) < first_of(shown, from_child));
	holds("of the other two, the child's first",
	    first_of(shown, from_child) >= 0 &&
		first_of(shown, from_child) < first_of(shown, from_parent));
	holds("of the other two, the parent's first",
	    first_of(shown, from_parent) >= 0 &&
		first_of(shown, from_parent) < first_of(shown, from_child));
	if (!traced)
		return;
	auto of = [&](const std::string &who) {
		return std::count_if(writes.begin(), writes.end(),
		    [&](const Write &write) { return write.who == who; });
	};
	auto first_writer = writes.empty() ? "" : writes.front().who;
	auto openings_of = [&](const std::string &who) {
		return std::accumulate(writes.begin(), writes.end(), 0,
		    [&](int n, const Write &write) {
			    return n +
				(write.who == who
					? count(write.lines, "all'inizio sono")
					: 0);
		    });
	};
	for (const std::string who : { "child", "parent" }) {
		holds("the " + who + " never writes", of(who) == 0);
		holds("the " + who + " writes once", of(who) == 1);
		holds("no opening line in the " + who + "'s",
		    openings_of(who) == 0);
		holds("the opening line once in the " + who + "'s",
		    openings_of(who) == 1);
		holds(
		    "the " + who + "'s writes come first", first_writer == who);
	}
	holds("the parent alone writes", of("child") == 0 && of("parent") > 0);
	holds("clone(...) is fork", find(lines, "parent clone(", "") >= 0);
	holds("fork(...) is fork", find(lines, "parent fork(", "") >= 0);
	// "106 = 51 + 55 bytes": a write of that count, whose lines beneath
	// have those bytes, each with its newline.
	static const std::regex sum(R"((\d+) = (\d+(?: \+ \d+)+) bytes)");
	for (std::sregex_iterator at(text.begin(), text.end(), sum), end;
	     at != end; ++at) {
		auto write = std::find_if(
		    writes.begin(), writes.end(), [&](const Write &w) {
			    return w.count == std::stol((*at)[1]);
		    });
		ASSERT_NE(write, writes.end()) << text << "\n" << result;
		std::string parts;
		for (const std::string &line : write->lines)
			parts += (parts.empty() ? "" : " + ") +
			    std::to_string(line.size() + 1);
		EXPECT_EQ(parts, (*at)[2].str()) << text << "\n" << result;
	}
}

TEST_F(Demo, ShowsEveryRunWithItsReading)
{
	Sections sections = run();
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const auto &[heading, lines] : sections)
		EXPECT_NE(reading(lines), "") << heading << "\n" << result_;
}

TEST_F(Demo, FitsEightyColumns)
{
	run();
	ASSERT_FALSE(lines_.empty()) << result_;
	for (const std::string &line : lines_)
		EXPECT_LE(columns(line), 80U) << line << "\n" << result_;
}

// Each Italian line is given in English in the reading of the run where it
// is first printed, the translations in the order of the lines on screen.
TEST_F(Demo, TranslatesEachLineInTheOrderShown)
{
	struct Translation {
		std::string italian;
		// cppcheck-suppress unusedStructMember
		std::string english;
	};
	const std::vector<Translation> translations = {
		{ .italian = "[figlio] termina con codice 25",
		    .english = R"("[child] ends with code 25 ...")" },
		{ .italian = "[genitore] codice figlio 25",
		    .english = R"("[parent] child's code 25 ...")" },
		{ .italian = "all'inizio sono il processo genitore con pid",
		    .english =
			R"("At the start I am the parent process with pid ...")" },
		{ .italian = "sono il processo figlio con pid",
		    .english =
			R"("I am the child process with pid ... and parent ...")" },
		{ .italian = "sono il processo genitore con pid",
		    .english =
			R"("I am the parent process with pid ... and parent ...")" },
	};
	Sections sections = run();
	for (const char *first : { "fork_wait", "fork_pids" }) {
		SCOPED_TRACE(first);
		std::string expected = "In English, line by line: ";
		bool any = false;
		for (const std::string &line : printed(sections[first])) {
			auto t = std::find_if(translations.begin(),
			    translations.end(), [&](const Translation &each) {
				    return starts(line, each.italian);
			    });
			if (t != translations.end()) {
				expected += (any ? ", " : "") + t->english;
				any = true;
			}
		}
		ASSERT_TRUE(any) << result_;
		EXPECT_NE(reading(sections[first]).find(expected + "."),
		    std::string::npos)
		    << expected << "\n"
		    << result_;
	}
}

// On a terminal that someone can answer on, it pauses so that what stands
// between two pauses, with the prompt, fills the screen at most, and only
// where the next section would not have fit: the screen's height as the
// terminal reports it, or 24 rows where it reports 0.
TEST_F(Demo, PausesWhereTheScreenNeedsIt)
{
	struct Screen {
		const char *stty;
		std::size_t rows;
	};
	// 25 and 30 rows: a section there fills the screen to its last
	// line, where a pause one line early shows.
	for (const Screen screen : { Screen{ .stty = "", .rows = 24 },
		 Screen{ .stty = "25", .rows = 25 },
		 Screen{ .stty = "30", .rows = 30 },
		 Screen{ .stty = "40", .rows = 40 },
		 Screen{ .stty = "0", .rows = 24 } }) {
		SCOPED_TRACE(screen.rows);
		std::string before;
		if (*screen.stty != '\0')
			before = std::string("stty rows ") + screen.stty +
			    " cols " + (screen.rows == 24 ? "0" : "80") + "; ";
		run({ .typed = numbered_lines(), .before = before });
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(order_, headings) << result_;
		ASSERT_FALSE(paused_at_.empty()) << result_;
		// The prompt's line ends a screen; what the demo prints after
		// it on that line, where nothing echoed the Enter, begins the
		// next.
		// On a terminal that echoes the Enter, a pause's prompt keeps
		// a line of its own at the top of the next screen.
		std::size_t start = 0;
		std::size_t prompt_line = 0;
		for (std::size_t k = 0; k < paused_at_.size(); ++k) {
			std::size_t at = paused_at_[k];
			EXPECT_LE(at + 1 - start + prompt_line, screen.rows)
			    << "lines " << start << " to " << at << "\n"
			    << result_;
			// The section after the pause, up to the next heading
			// or pause: with it the screen would have overflowed.
			std::size_t end = at + 1;
			if (lines_[at] == prompt && end < lines_.size())
				++end; // a heading after an empty line
			while (end < lines_.size() &&
			    !starts(lines_[end], "== ") &&
			    !starts(lines_[end], prompt))
				++end;
			if (end < lines_.size() && lines_[end].empty())
				--end;
			EXPECT_GT(end - start + 1 + prompt_line, screen.rows)
			    << "a pause at line " << at << " where lines "
			    << start << " to " << end << " fit\n"
			    << result_;
			start = at;
			prompt_line = 1;
		}
		EXPECT_LE(lines_.size() - start + prompt_line, screen.rows - 1)
		    << "the last screen, from line " << start << "\n"
		    << result_;
	}
}

// Each pause reads the line typed for it, and no more: what the shell that
// started the demo reads next is the line after the last pause's.
TEST_F(Demo, ReadsTheEnterEachPauseAsksFor)
{
	run({ .typed = numbered_lines(), .way = Way::then_read });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	ASSERT_FALSE(paused_at_.empty()) << result_;
	ASSERT_FALSE(lines_.empty()) << result_;
	EXPECT_EQ(
	    lines_.back(), "left: " + std::to_string(paused_at_.size() + 1))
	    << result_;
}

// With its input on a terminal but its output on a pipe, it neither
// prompts nor reads.
TEST_F(Demo, AsksNothingWhenItsOutputIsNoTerminal)
{
	run({ .typed = numbered_lines(), .way = Way::piped_then_read });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(order_, headings) << result_;
	EXPECT_EQ(paused_at_, std::vector<std::size_t>{}) << result_;
	EXPECT_EQ(result_.out.find("Press Enter"), std::string::npos)
	    << result_;
	ASSERT_FALSE(lines_.empty()) << result_;
	EXPECT_EQ(lines_.back(), "left: 1") << result_;
}

// What each reading says of its run's outcome is what the run showed, on a
// terminal and through a pipe, and for a fork_pids whose parent writes
// before it waits (the remedy that makes it line-buffered stands in).
TEST_F(Demo, StatesOnlyOutcomesItsRunsShowed)
{
	struct Situation {
		Output output;
		bool parent_writes_first = false;
	};
	for (const Situation situation :
	    { Situation{ .output = Output::terminal },
		Situation{ .output = Output::pipe },
		Situation{
		    .output = Output::pipe, .parent_writes_first = true } }) {
		SCOPED_TRACE(harness::describe({ .output = situation.output }) +
		    (situation.parent_writes_first ? ", parent writes first"
						   : ""));
		Sections sections = run({ .output = situation.output,
		    .fork_pids = situation.parent_writes_first
			? (dir_ / "helpers/fork_pids_setvbuf").string()
			: "" });
		EXPECT_EQ(order_, headings) << result_;
		EXPECT_EQ(result_.err, "") << result_;
		for (const auto &[heading, lines] : sections)
			expect_outcomes_hold(heading, lines, result_);
		// Every untraced run of fork_wait tells of the child's line,
		// and every one of fork_pids of the opening line, unless
		// nothing came out.
		for (const std::string &heading : headings) {
			const std::string text = reading(sections[heading]);
			if (starts(heading, "strace") ||
			    says(text, "nothing came out"))
				continue;
			if (heading.find("fork_wait") != std::string::npos)
				EXPECT_TRUE(
				    says(text, "the child's line got out") ||
				    says(text, "the child's line is back") ||
				    says(text, "the child's line is lost"))
				    << heading << ": " << text;
			else
				EXPECT_TRUE(
				    says(text,
					"printed the opening line once") ||
				    says(
					text, "printed the opening line twice"))
				    << heading << ": " << text;
		}
		// What a reading says of another run: a line back that the
		// plain pipe lost, a copy the child had, a flush that had
		// something to write, a stdbuf that worked.
		const std::vector<std::string> wait_pipe =
		    printed(sections["fork_wait | cat"]);
		const std::vector<std::string> pids_pipe =
		    printed(sections["fork_pids | cat"]);
		struct Across {
			std::string heading;
			std::string claim;
			bool held;
		};
		for (const Across &across : {
			 Across{ .heading = "stdbuf -oL fork_wait | cat",
				 .claim = "the child's line is back",
				 .held = first_of(wait_pipe, from_child) < 0 },
			 Across{ .heading = "fork_wait_exit | cat",
				 .claim = "the child's line is back",
				 .held = first_of(wait_pipe, from_child) < 0 },
			 Across{ .heading = "fork_pids_fflush | cat",
				 .claim = "the flush wrote it out",
				 .held = count(pids_pipe, "all'inizio") == 2 },
			 Across{ .heading = "fork_pids__exit | cat",
				 .claim = "its copy of the opening line",
				 .held = count(pids_pipe, "all'inizio") == 2 },
			 Across{
			     .heading = "fork_pids_setvbuf | cat",
			     .claim = "as stdbuf -ol made it",
			     .held = !says(reading(sections["stdbuf -oL "
							    "fork_pids | cat"]),
				 "nothing came out") },
		     }) {
			const std::string text =
			    reading(sections[across.heading]);
			if (says(text, across.claim)) {
				EXPECT_TRUE(across.held)
				    << across.heading << ": " << text << "\n"
				    << result_;
			}
		}
		if (situation.parent_writes_first) {
			const std::string text = reading(sections[pids_trace]);
			EXPECT_TRUE(
			    says(text, "the parent's writes come first"))
			    << text << "\n"
			    << result_;
		}
	}
}

// Without a terminal for its input or its output, the demo does not wait,
// and where its output is not a terminal its first runs say so; the runs
// on a terminal bring no carriage return with them.
TEST_F(Demo, RunsStraightThroughWithoutATerminal)
{
	for (Output output : { Output::terminal, Output::pipe }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		Sections sections = run({ .output = output });
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(order_, headings) << result_;
		EXPECT_EQ(paused_after_, std::vector<std::size_t>{}) << result_;
		EXPECT_EQ(result_.out.find('\r'), std::string::npos) << result_;
		bool terminal = output == Output::terminal;
		for (const char *first : { "fork_wait", "fork_pids" })
			EXPECT_EQ(
			    reading(sections[first]).find("Not a terminal") ==
				std::string::npos,
			    terminal)
			    << result_;
	}
}

// Only the buffering mode differs between a pipe run and its stdbuf run.
TEST_F(DemoEffects, LineBufferingUndoesTheEffects)
{
	if (!on_path("stdbuf"))
		GTEST_SKIP() << "stdbuf is not installed";
	Sections sections = run();
	EXPECT_EQ(count(printed(sections["fork_wait"]), "[figlio]"), 1)
	    << result_;
	EXPECT_EQ(count(printed(sections["fork_wait | cat"]), "[figlio]"), 0)
	    << result_;
	EXPECT_EQ(
	    count(printed(sections["stdbuf -oL fork_wait | cat"]), "[figlio]"),
	    1)
	    << result_;
	EXPECT_EQ(count(printed(sections["fork_pids | cat"]), "all'inizio"), 2)
	    << result_;
	EXPECT_EQ(count(printed(sections["stdbuf -oL fork_pids | cat"]),
		      "all'inizio"),
	    1)
	    << result_;
}

// Each remedy, the program changed in one place, undoes its effect through
// the very pipe; before it runs, the demo shows that one change as a diff
// against the program's source, and the source of each program where it
// first comes.
TEST_F(Demo, ShowsEachChangeAndRunsTheRemedies)
{
	Sections sections = run();
	struct Shown {
		std::string heading;
		std::vector<std::string> source; // the lines, as shown
	};
	const std::vector<Shown> shown = {
		{ .heading = "fork_wait",
		    .source = { "pid_t pid = fork();", "_exit(25);",
			"pid_t child = wait(&status);",
			"if (WIFEXITED(status))" } },
		{ .heading = "fork_wait_exit | cat",
		    .source = { "-        _exit(25);", "+        exit(25);" } },
		{ .heading = "fork_pids",
		    .source = { "pid_t pid = fork();", "exit(0);",
			"if (wait(nullptr) == -1) { ... }" } },
		{ .heading = "fork_pids_fflush | cat",
		    .source = { "+    fflush(stdout);" } },
		{ .heading = "fork_pids_setvbuf | cat",
		    .source = { "+    setvbuf(stdout, nullptr, _IOLBF, 0);" } },
		{ .heading = "fork_pids__exit | cat",
		    .source = { "-        exit(0);", "+        _exit(0);" } },
	};
	for (const Shown &expected : shown) {
		const std::vector<std::string> &lines =
		    sections[expected.heading];
		for (const std::string &source : expected.source)
			EXPECT_GE(find(lines, "  | ", source), 0)
			    << expected.heading << ": " << source << "\n"
			    << result_;
		// A diff changes what it says it changes, and no more.
		if (expected.heading.find('_') != std::string::npos &&
		    find(lines, "  | ---", "") >= 0) {
			auto changed = std::count_if(lines.begin(), lines.end(),
			    [](const std::string &line) {
				    return starts(line, "  | +") &&
					!starts(line, "  | +++");
			    });
			EXPECT_EQ(changed, 1) << expected.heading << "\n"
					      << result_;
		}
	}
	if (!build_.own)
		return;
	const std::vector<std::string> back =
	    printed(sections["fork_wait_exit | cat"]);
	EXPECT_EQ(count(back, "[figlio]"), 1) << result_;
	EXPECT_EQ(count(back, "codice figlio 25"), 1) << result_;
	for (const char *remedy :
	    { "fork_pids_fflush | cat", "fork_pids_setvbuf | cat" }) {
		const std::vector<std::string> out = printed(sections[remedy]);
		EXPECT_EQ(count(out, "all'inizio"), 1) << remedy << "\n"
						       << result_;
		EXPECT_EQ(count(out, " e genitore "), 2) << remedy << "\n"
							 << result_;
	}
	const std::vector<std::string> lost =
	    printed(sections["fork_pids__exit | cat"]);
	EXPECT_EQ(count(lost, "all'inizio"), 1) << result_;
	EXPECT_EQ(count(lost, "sono il processo figlio"), 0) << result_;
	EXPECT_EQ(count(lost, " e genitore "), 1) << result_;
}

// A traced process's calls as its trace has them, in order, in the
// picture's terms: fork, write N, wait, reaped, exit N.
std::map<std::string, std::vector<std::string>>
events_of_log(const std::string &log)
{
	std::map<std::string, std::vector<std::string>> events;
	std::istringstream in(log);
	std::string parent;
	std::map<std::string, std::string> held;
	static const std::regex line_re(R"(^(\d+) +(.*)$)");
	for (std::string line; std::getline(in, line);) {
		std::smatch m;
		if (!std::regex_match(line, m, line_re))
			continue;
		std::string pid = m[1];
		std::string call = m[2];
		if (parent.empty())
			parent = pid;
		std::string who = pid == parent ? "parent" : "child";
		static const std::string unfinished = " <unfinished ...>";
		if (call.size() > unfinished.size() &&
		    call.compare(call.size() - unfinished.size(),
			unfinished.size(), unfinished) == 0) {
			// Resumed, it is read as one call: "exit_group(0".
			held[pid] =
			    call.substr(0, call.size() - unfinished.size());
			if (starts(call, "wait4("))
				events[who].push_back("wait");
			if (starts(call, "clone") || starts(call, "fork"))
				events[who].push_back("fork");
			continue;
		}
		bool resumed = starts(call, "<... ");
		if (resumed)
			call = held[pid];
		std::smatch r;
		static const std::regex ret(R"(= (-?\d+|\?)\s*$)");
		const std::string whole = m[2];
		if (starts(call, "write(1, ") || starts(call, "writev(1, ")) {
			std::regex_search(whole, r, ret);
			events[who].push_back("write " + r[1].str());
		} else if (starts(call, "exit_group(")) {
			std::string code = call.substr(11);
			events[who].push_back(
			    "exit " + code.substr(0, code.find(')')));
		} else if (starts(call, "wait4(")) {
			events[who].push_back(resumed ? "reaped" : "wait");
		} else if (!resumed &&
		    (starts(call, "clone") || starts(call, "fork(") ||
			starts(call, "vfork(")))
			events[who].push_back("fork");
	}
	return events;
}

// The picture's rows: each process's labels, where they start, in order.
struct Label {
	// cppcheck-suppress unusedStructMember
	std::size_t column;
	std::string text;
};

std::map<std::string, std::vector<Label>>
picture_of(const std::vector<std::string> &lines)
{
	std::map<std::string, std::vector<Label>> rows;
	std::size_t band = 0; // columns of the bands above
	std::size_t width = 0;
	static const std::regex label(
	    R"((fork|wait|reaped|write \d+|w\d+|exit \d+))");
	for (const std::string &line : lines) {
		std::string who;
		if (starts(line, "   parent "))
			who = "parent";
		else if (starts(line, "   child  ") || line == "   child")
			who = "child";
		else
			continue;
		if (who == "parent")
			band += width;
		std::string row = line.size() > 10 ? line.substr(10) : "";
		if (who == "parent")
			width = 1000;
		for (std::sregex_iterator at(row.begin(), row.end(), label),
		     end;
		     at != end; ++at) {
			std::string text = (*at)[1];
			if (starts(text, "w") && !starts(text, "wait") &&
			    !starts(text, "write"))
				text = "write " + text.substr(1);
			rows[who].push_back(
			    { band + static_cast<std::size_t>(at->position()),
				text });
		}
	}
	return rows;
}

// A path of the system's /tmp that a run which shares it writes, removed
// with the test: a run's own /tmp goes with the run.
struct RemovedAfter {
	explicit RemovedAfter(std::string p) : path(std::move(p)) {}
	std::string path;
	RemovedAfter(const RemovedAfter &) = delete;
	RemovedAfter &operator=(const RemovedAfter &) = delete;
	~RemovedAfter()
	{
		std::error_code ignored;
		fs::remove_all(path, ignored);
	}
};

// Under each traced run, its picture: each process's row holds the calls
// its trace holds, in their order, the child's row starts after the fork
// and the parent is reaped only after the child's exit. The logs are kept
// where --keep-log says, and the readings say where.
TEST_F(Demo, DrawsEachTracedRunFromItsTrace)
{
	if (!on_path("strace"))
		GTEST_SKIP() << "strace is not installed";
	// In the run's /tmp, which the run can write: its own, or, where it
	// has no namespaces, the system's, where the name is this process's.
	const std::string logs = "/tmp/kept logs " + std::to_string(getpid());
	const RemovedAfter kept{ logs };
	Sections sections = run({ .output = Output::pipe,
	    .options = { "--keep-log", logs },
	    .after_files = "'" + logs + "'/*" });
	ASSERT_EQ(result_.exit_code, 0) << result_;
	struct Traced {
		std::string heading;
		std::string log;
	};
	for (const Traced &traced :
	    { Traced{ .heading = wait_trace, .log = "fork_wait.strace" },
		Traced{ .heading = pids_trace, .log = "fork_pids.strace" },
		Traced{ .heading = half_line, .log = "half_line.strace" } }) {
		SCOPED_TRACE(traced.heading);
		const std::vector<std::string> &lines =
		    sections[traced.heading];
		if (says(reading(lines), "nothing came out"))
			continue;
		const std::string log = logs + "/" + traced.log;
		ASSERT_EQ(files_.count(log), 1U) << result_;
		if (traced.heading != half_line) {
			EXPECT_NE(reading(lines).find(log + ", kept."),
			    std::string::npos)
			    << result_;
		}
		auto events = events_of_log(files_[log]);
		auto rows = picture_of(lines);
		for (const std::string who : { "parent", "child" }) {
			std::vector<std::string> drawn;
			std::transform(rows[who].begin(), rows[who].end(),
			    std::back_inserter(drawn),
			    [](const Label &label) { return label.text; });
			EXPECT_EQ(drawn, events[who]) << who << "\n" << result_;
		}
		ASSERT_FALSE(rows["parent"].empty()) << result_;
		ASSERT_FALSE(rows["child"].empty()) << result_;
		auto at = [&](const std::string &who, const std::string &what) {
			auto label = std::find_if(rows[who].begin(),
			    rows[who].end(), [&](const Label &each) {
				    return starts(each.text, what);
			    });
			return label == rows[who].end()
			    ? -1L
			    : static_cast<long>(label->column);
		};
		EXPECT_LT(at("parent", "fork"),
		    static_cast<long>(rows["child"].front().column))
		    << result_;
		long reaped = at("parent", "reaped");
		if (reaped >= 0) {
			EXPECT_GT(reaped, at("child", "exit")) << result_;
		}
		// Blocked from its wait to its return, and drawn so.
		static const std::regex blocked(R"(wait([^a-z0-9]*)reaped)");
		for (const std::string &line : lines) {
			std::smatch m;
			if (starts(line, "   parent ") &&
			    std::regex_search(line, m, blocked)) {
				EXPECT_EQ(
				    m[1].str(), std::string(m[1].length(), '.'))
				    << line << "\n"
				    << result_;
			}
		}
	}
}

// The half-line run: with a buffer smaller than the opening line, the part
// written before fork comes once and the rest, still in the buffer, from
// both processes; the reading says so from the trace.
TEST_F(Demo, ShowsTheHalfLineRun)
{
	if (!on_path("strace") || !on_path("stdbuf"))
		GTEST_SKIP() << "strace or stdbuf is not installed";
	// As above, a name of this process's in a /tmp that may be shared.
	const std::string logs = "/tmp/logs " + std::to_string(getpid());
	const RemovedAfter kept{ logs };
	const std::string log = logs + "/half_line.strace";
	Sections sections = run({ .output = Output::pipe,
	    .options = { "--keep-log", logs },
	    .after_files = "'" + log + "'" });
	const std::vector<std::string> &lines = sections[half_line];
	const std::string text = reading(lines);
	if (says(text, "nothing came out")) {
		EXPECT_FALSE(build_.own) << result_;
		EXPECT_EQ(find(lines, "   parent ", ""), -1) << result_;
		return;
	}
	// What the processes wrote, from the log: the parent's bytes before
	// its fork, and each process's after.
	std::istringstream in(files_[log]);
	std::string parent;
	std::string before;
	std::map<std::string, std::string> after;
	bool forked = false;
	static const std::regex write(
	    R"re(^(\d+) +write\(1, "((?:[^"\\]|\\.)*)", \d+)re");
	for (std::string line; std::getline(in, line);) {
		if (parent.empty())
			parent = line.substr(0, line.find(' '));
		std::smatch m;
		if (line.find(" clone(") != std::string::npos ||
		    line.find(" fork(") != std::string::npos)
			forked = true;
		if (!std::regex_search(line, m, write))
			continue;
		std::string bytes =
		    std::regex_replace(m[2].str(), std::regex(R"(\\n)"), "\n");
		if (!forked)
			before += bytes;
		else
			after[m[1]] += bytes;
	}
	ASSERT_EQ(after.size(), 2U) << result_;
	static const std::regex cut(
	    R"(before fork the parent wrote (\d+) bytes)");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(text, m, cut)) << text << "\n" << result_;
	EXPECT_EQ(std::stoul(m[1]), before.size()) << result_;
	if (says(text, "half of the opening line doubled")) {
		EXPECT_EQ(before.find('\n'), std::string::npos) << before;
		for (const auto &[pid, bytes] : after)
			EXPECT_EQ(bytes.rfind(parent + "\n", 0), 0U)
			    << pid << ": " << bytes << "\n"
			    << result_;
	}
	if (build_.own) {
		EXPECT_TRUE(says(text, "half of the opening line doubled"))
		    << text << "\n"
		    << result_;
	}
}

TEST_F(Demo, SkipsWhatIsNotInstalled)
{
	Sections sections =
	    run({ .commands = { "sh", "cat", "awk", "mktemp", "rm", "tr",
		      "grep", "sed", "mkdir", "mv", "readlink", "stty" } });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const std::string &run :
	    { headings[2], wait_trace, headings[7], pids_trace, half_line }) {
		ASSERT_EQ(sections[run].size(), 1U) << run << "\n" << result_;
		EXPECT_EQ(sections[run][0].rfind("-> skipped: ", 0), 0)
		    << result_;
	}
}

// Where the system gives no pseudo-terminal (a chroot without /dev/pts, as
// an ontty that fails as it would there shows), the runs on this terminal
// are skipped, saying why, with no reading; a TMPDIR the demo cannot use
// is replaced by /tmp, said once; every other run and reading stands.
TEST_F(Demo, StandsWhereThePlaceIsOdd)
{
	fs::path file = dir_ / "a file";
	std::ofstream(file) << "";
	struct Place {
		const char *what;
		std::string before;
		bool no_pty = false;
		bool tmpdir_replaced = false;
	};
	const std::vector<Place> places = {
		{ .what = "no pseudo-terminal", .before = "", .no_pty = true },
		{ .what = "TMPDIR missing",
		    .before = "TMPDIR=/nonexistent/tmp; export TMPDIR; ",
		    .tmpdir_replaced = true },
		{ .what = "TMPDIR relative",
		    .before = "TMPDIR=tmp; export TMPDIR; ",
		    .tmpdir_replaced = true },
		{ .what = "TMPDIR a file",
		    .before = "TMPDIR='" + file.string() + "'; export TMPDIR; ",
		    .tmpdir_replaced = true },
	};
	for (const Place &place : places) {
		SCOPED_TRACE(place.what);
		fs::path ontty = dir_ / "helpers/ontty";
		fs::path real = dir_ / "ontty.real";
		if (place.no_pty) {
			fs::rename(ontty, real);
			std::ofstream(ontty)
			    << "#!/bin/sh\necho 'posix_openpt: No such "
			       "device' >&2\nexit 1\n";
			fs::permissions(ontty, fs::perms::all);
		}
		Sections sections = run({ .before = place.before });
		if (place.no_pty) {
			fs::remove(ontty);
			fs::rename(real, ontty);
		}
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(result_.err, "") << result_;
		EXPECT_EQ(order_, headings) << result_;
		EXPECT_EQ(count(lines_, "it uses /tmp instead"),
		    place.tmpdir_replaced ? 1 : 0)
		    << result_;
		for (const char *tty : { "fork_wait", "fork_pids" }) {
			const std::vector<std::string> &lines = sections[tty];
			if (place.no_pty) {
				ASSERT_EQ(lines.size(), 2U) << result_;
				EXPECT_NE(lines[0].find("skipped: this system "
							"gives no "
							"pseudo-terminal (No "
							"such device)"),
				    std::string::npos)
				    << result_;
			} else
				EXPECT_NE(reading(lines), "") << result_;
		}
		for (const auto &[heading, lines] : sections)
			expect_outcomes_hold(heading, lines, result_);
	}
}

// What a run showed, in the terms of the lesson's question before it: y or
// n, whether the child's line got out; how many lines the program printed;
// c, p or a, whose write came first; how many times all'inizio came.
std::string
truth_of(const std::string &kind, const std::vector<std::string> &lines)
{
	std::vector<std::string> out = printed(lines);
	if (kind == "survive")
		return first_of(out, from_child) >= 0 ? "y" : "n";
	if (kind == "lines")
		return std::to_string(out.size());
	if (kind == "openings")
		return std::to_string(count(out, "all'inizio"));
	std::vector<Write> writes = writes_listed(lines);
	bool child = std::any_of(writes.begin(), writes.end(),
	    [](const Write &w) { return w.who == "child"; });
	if (!child)
		return "a";
	return writes.front().who == "child" ? "c" : "p";
}

// Answers as people type them, each with what it stands for; and answers
// that stand for nothing, which are asked again.
struct Form {
	std::string typed;
	std::string plain;
};
const std::map<std::string, std::vector<Form>> forms = {
	{ "survive",
	    { { "y", "y" }, { "Y", "y" }, { "yes", "y" }, { "No", "n" },
		{ "n", "n" }, { "YES", "y" } } },
	{ "lines",
	    { { "3", "3" }, { "three", "3" }, { "3 lines", "3" },
		{ "Four Lines", "4" }, { "4", "4" }, { "two", "2" } } },
	{ "first",
	    { { "c", "c" }, { "Parent", "p" }, { "child", "c" }, { "a", "a" },
		{ "P", "p" }, { "the parent alone", "a" } } },
	{ "openings", { { "one", "1" }, { "2", "2" }, { "1 time", "1" } } },
};
const std::map<std::string, std::vector<std::string>> refused = {
	{ "survive", { "", "x", "child" } },
	{ "lines", { "", "many", "3x" } },
	{ "first", { "", "y", "both" } },
	{ "openings", { "", "some" } },
};

// Under cmake --workflow the lesson's input is /dev/null and the terminal
// is the workflow's, which may belong to another user (after su, the
// terminal is root's, as the harness's is to the run's own uid): the
// lesson asks all the same, reading the terminal it holds as its output,
// and judges what it read.
TEST_F(Demo, LessonAsksOnTheWorkflowsTerminal)
{
	// fork_pids' part, three lines; then, for every question or pause
	// after, an answer it takes within three lines.
	std::string typed = "p\nthree\n";
	for (int n = 0; n < 40; ++n)
		typed += "3\np\n1\n";
	Sections sections =
	    run({ .typed = typed, .way = Way::workflow_lesson });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.out.find("needs a terminal"), std::string::npos)
	    << result_;
	ASSERT_FALSE(order_.empty()) << result_;
	EXPECT_EQ(order_.front(), "fork_pids") << result_;
	const std::vector<std::string> &lines = sections["fork_pids"];
	long said = find(lines, "You said three: ", "");
	ASSERT_GE(said, 0) << result_;
	EXPECT_EQ(lines[said].find(": right, ") != std::string::npos,
	    truth_of("lines", lines) == "3")
	    << result_;
}

// Without a terminal to ask on, the lesson says so and ends at once.
TEST_F(Demo, LessonNeedsATerminal)
{
	for (Output output : { Output::pipe, Output::terminal }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		run({ .output = output, .way = Way::lesson });
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(result_.err, "") << result_;
		EXPECT_EQ(order_, std::vector<std::string>{}) << result_;
		EXPECT_NE(
		    result_.out.find("it needs a terminal"), std::string::npos)
		    << result_;
	}
}

// A learner at a terminal of their own, typing as they read: the lesson
// runs on a pseudo-terminal in its usual mode, so that Ctrl-C is a
// SIGINT, as it is for a person.
class Learner {
public:
	explicit Learner(const std::vector<std::string> &argv)
	{
		struct winsize size {};
		size.ws_row = 24;
		size.ws_col = 80;
		pid_ = forkpty(&master_, nullptr, nullptr, &size);
		if (pid_ == 0) {
			// The harness holds signals back in this process; a
			// mask outlives exec.
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			(void)signal(SIGINT, SIG_DFL);
			std::vector<char *> words;
			words.reserve(argv.size() + 1);
			std::transform(argv.begin(), argv.end(),
			    std::back_inserter(words),
			    [](const std::string &word) {
				    return const_cast<char *>(word.c_str());
			    });
			words.push_back(nullptr);
			execv(words[0], words.data());
			_exit(127);
		}
	}
	~Learner()
	{
		// Hung up, then SIGTERM, which the lesson ends by, removing its
		// scratch folder, as it does when a person closes the window;
		// SIGKILL where it does not. Its writes fail once hung up.
		if (master_ >= 0) {
			close(master_);
			master_ = -1;
		}
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			pid_t ended = 0;
			for (int tries = 0; tries < 200 && ended == 0;
			     ++tries) {
				ended = waitpid(pid_, nullptr, WNOHANG);
				if (ended == 0)
					std::this_thread::sleep_for(
					    std::chrono::milliseconds(10));
			}
			if (ended == 0) {
				kill(pid_, SIGKILL);
				waitpid(pid_, nullptr, 0);
			}
		}
		if (master_ >= 0)
			close(master_);
	}
	Learner(const Learner &) = delete;
	Learner &operator=(const Learner &) = delete;

	// Reads what the lesson wrote next; false once it has ended, or 20 s
	// after deadline's start.
	bool read_more(
	    std::chrono::steady_clock::time_point deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(20))
	{
		auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		struct pollfd ready = { master_, POLLIN, 0 };
		if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
			return false;
		char bytes[4096];
		ssize_t n = read(master_, bytes, sizeof bytes);
		if (n <= 0)
			return false;
		seen_.append(bytes, static_cast<std::size_t>(n));
		return true;
	}

	// Reads until text has come, or the lesson has ended, or 20 s pass.
	bool await(const std::string &text)
	{
		auto deadline =
		    std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (seen_.find(text, from_) == std::string::npos)
			if (!read_more(deadline))
				return false;
		from_ = seen_.find(text, from_) + text.size();
		return true;
	}
	// The kind of the next question, once it is asked; empty where the
	// lesson ends first.
	std::string next()
	{
		for (;;) {
			std::size_t best = std::string::npos;
			std::string kind;
			for (const Question &q : questions) {
				std::size_t at = seen_.find(q.text, from_);
				if (at < best) {
					best = at;
					kind = q.kind;
				}
			}
			std::size_t pause =
			    seen_.find("Press Enter to go on. ", from_);
			if (pause < best) {
				best = pause;
				kind = "pause";
			}
			std::size_t done = seen_.find("You were right", from_);
			if (done < best)
				return "";
			if (best != std::string::npos) {
				from_ = best + 1;
				return kind;
			}
			if (!read_more())
				return "";
		}
	}
	void type(const std::string &text) const
	{
		EXPECT_EQ(write(master_, text.data(), text.size()),
		    static_cast<ssize_t>(text.size()));
	}
	// How the lesson ended.
	int end()
	{
		await("\x04 never comes");
		int status = -1;
		waitpid(pid_, &status, 0);
		pid_ = -1;
		return status;
	}
	const std::string &seen() const { return seen_; }
	// Why there is no lesson to type into: empty where there is one.
	std::string refused() const
	{
		return pid_ == -1 ? "no pseudo-terminal here" : "";
	}

private:
	pid_t pid_ = -1;
	int master_ = -1;
	std::string seen_;
	std::size_t from_ = 0;
};

// Answers typed in every form, at a terminal: before each question the
// lesson has shown the run's heading, and for a program met the first
// time or a changed copy its source or diff; each refused answer is asked
// again, never scored; each other is judged against what its run showed;
// at the end, how many were right.
TEST_F(Demo, LessonShowsThenAsksAndJudgesFairly)
{
	if (!on_path("strace") || !on_path("stdbuf"))
		GTEST_SKIP() << "strace or stdbuf is not installed";
	for (std::size_t round = 0; round < 2; ++round) {
		SCOPED_TRACE(round);
		Learner learner({ "/bin/sh", dir_ / "demo.sh", "--lesson",
		    dir_ / "fork_wait", dir_ / "fork_pids", dir_ / "helpers" });
		if (!learner.refused().empty())
			GTEST_SKIP() << learner.refused();
		std::map<std::string, std::size_t> used;
		std::vector<std::string> given;
		std::vector<std::string> kinds;
		std::size_t refusals = 0;
		for (std::string kind; !(kind = learner.next()).empty();) {
			if (kind == "pause") {
				learner.type("\n");
				continue;
			}
			if (kind == "start") {
				learner.type("w\n");
				continue;
			}
			// In the second round, every refused answer first.
			if (round == 1 && refusals < refused.at(kind).size()) {
				learner.type(
				    refused.at(kind)[refusals++] + "\n");
				continue;
			}
			refusals = 0;
			const std::vector<Form> &choices = forms.at(kind);
			const Form &form =
			    choices[(used[kind]++ + round) % choices.size()];
			learner.type(form.typed + "\n");
			given.push_back(form.typed);
			kinds.push_back(kind);
		}
		EXPECT_EQ(WEXITSTATUS(learner.end()), 0) << learner.seen();
		std::string transcript = std::regex_replace(
		    learner.seen(), std::regex("\r\n"), "\n");
		Sections sections = parse(transcript, true);
		ASSERT_EQ(order_, headings) << transcript;
		ASSERT_EQ(given.size(), headings.size()) << transcript;
		int right = 0;
		int judged = 0;
		for (std::size_t i = 0; i < headings.size(); ++i) {
			const std::vector<std::string> &lines =
			    sections[headings[i]];
			SCOPED_TRACE(headings[i]);
			if (round == 1) {
				EXPECT_EQ(count(lines, "Please answer "),
				    static_cast<int>(
					refused.at(kinds[i]).size()))
				    << transcript;
			}
			if (find(lines, "No score", "") >= 0)
				continue;
			long said =
			    find(lines, "You said " + given[i] + ": ", "");
			ASSERT_GE(said, 0) << transcript;
			bool judged_right =
			    lines[said].find(": right, ") != std::string::npos;
			std::string plain;
			for (const Form &form : forms.at(kinds[i]))
				if (form.typed == given[i])
					plain = form.plain;
			EXPECT_EQ(
			    judged_right, truth_of(kinds[i], lines) == plain)
			    << lines[said] << "\n"
			    << transcript;
			right += judged_right ? 1 : 0;
			++judged;
		}
		EXPECT_NE(
		    transcript.find("You were right " + std::to_string(right) +
			" times out of " + std::to_string(judged) + "."),
		    std::string::npos)
		    << transcript;
		// What stands between two questions or pauses fits the
		// terminal's 24 rows, the earlier one's line with it.
		std::size_t last = 0;
		for (std::size_t i = 0; i < lines_.size(); ++i) {
			bool boundary = starts(lines_[i], prompt);
			for (const Question &q : questions)
				boundary =
				    boundary || starts(lines_[i], q.text);
			if (!boundary)
				continue;
			EXPECT_LE(i + 1 - last, screen_lines)
			    << "lines " << last << " to " << i << "\n"
			    << transcript;
			last = i;
		}
		// Before each question, its run's heading; before the first
		// of each program and each changed copy's, the source or the
		// diff.
		for (std::size_t i = 1; i < lines_.size(); ++i) {
			bool question = false;
			for (const Question &q : questions)
				question = question ||
				    (starts(lines_[i], q.text) &&
					q.kind != "start" &&
					q.kind != "resume");
			if (!question ||
			    starts(lines_[i - 1], "Please answer "))
				continue;
			long heading = static_cast<long>(i) - 1;
			while (heading >= 0 && !starts(lines_[heading], "== "))
				--heading;
			ASSERT_GE(heading, 0) << i << "\n" << transcript;
			for (long k = heading + 1; k < static_cast<long>(i);
			     ++k)
				EXPECT_TRUE(starts(lines_[k], "-> ") ||
				    starts(lines_[k], "   ") ||
				    starts(lines_[k], "  | "))
				    << "between heading and question: "
				    << lines_[k] << "\n"
				    << transcript;
			std::string name = lines_[heading].substr(3);
			bool has_source = name == "fork_wait" ||
			    name == "fork_pids" ||
			    name.find("_exit") != std::string::npos ||
			    name.find("_fflush") != std::string::npos ||
			    name.find("_setvbuf") != std::string::npos;
			EXPECT_EQ(starts(lines_[i - 1], "  | "), has_source)
			    << name << "\n"
			    << transcript;
		}
	}
}

// Stopped with Ctrl-C, the lesson says where it stopped and the next one
// resumes there with the score so far, or starts over, or at fork_pids'
// part, as the learner chooses; --from fork_pids starts there at once.
TEST_F(Demo, LessonResumesWhereItWasStopped)
{
	fs::path state = dir_ / "state";
	auto lesson = [&](const std::vector<std::string> &more = {}) {
		std::vector<std::string> argv = { "/bin/sh", dir_ / "demo.sh",
			"--lesson", "--state", state };
		argv.insert(argv.end(), more.begin(), more.end());
		argv.insert(argv.end(),
		    { dir_ / "fork_wait", dir_ / "fork_pids",
			dir_ / "helpers" });
		return argv;
	};
	const std::string survive = questions[0].text;
	{
		Learner learner(lesson());
		if (!learner.refused().empty())
			GTEST_SKIP() << learner.refused();
		ASSERT_TRUE(learner.await(questions[4].text)) << learner.seen();
		learner.type("W\n");
		ASSERT_TRUE(learner.await("== fork_wait\r\n"))
		    << learner.seen();
		ASSERT_TRUE(learner.await(survive)) << learner.seen();
		learner.type("YES\n");
		ASSERT_TRUE(learner.await("You said YES: ")) << learner.seen();
		ASSERT_TRUE(learner.await(survive)) << learner.seen();
		learner.type("\x03");
		ASSERT_TRUE(learner.await(
		    "Stopped at question 2 of 13, 1 right so far."))
		    << learner.seen();
		int status = learner.end();
		EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
	}
	struct Choice {
		std::string typed;
		std::string first_heading;
		int carried; // answers judged before the stop, kept
	};
	for (const Choice &choice :
	    { Choice{ .typed = "r",
		      .first_heading = "== fork_wait | cat\r\n",
		      .carried = 1 },
		Choice{ .typed = "P",
			.first_heading = "== fork_pids\r\n",
			.carried = 0 } }) {
		SCOPED_TRACE(choice.typed);
		Learner learner(lesson());
		ASSERT_TRUE(learner.await("Last time you stopped at question 2 "
					  "of 13, with 1 right of 1."))
		    << learner.seen();
		ASSERT_TRUE(learner.await(questions[5].text)) << learner.seen();
		learner.type("maybe\n");
		ASSERT_TRUE(learner.await("Please answer r (resume)"))
		    << learner.seen();
		learner.type(choice.typed + "\n");
		ASSERT_TRUE(learner.await(choice.first_heading))
		    << learner.seen();
		EXPECT_EQ(learner.seen().find("\r\n== fork_wait\r\n"),
		    std::string::npos)
		    << learner.seen();
		// The rest answered, wrong or right: then the whole score.
		const std::map<std::string, std::string> answer = {
			{ "survive", "n" }, { "lines", "3" }, { "first", "p" },
			{ "openings", "1" }, { "pause", "" }
		};
		for (std::string kind; !(kind = learner.next()).empty();)
			learner.type(answer.at(kind) + "\n");
		// Each answer judged here, and those before the stop where
		// the lesson resumed, are in the score.
		static const std::regex score(
		    R"(You were right \d+ times out of (\d+)\.)");
		std::smatch m;
		ASSERT_TRUE(std::regex_search(learner.seen(), m, score))
		    << learner.seen();
		EXPECT_EQ(std::stoi(m[1]),
		    count({ learner.seen() }, "You said ") + choice.carried)
		    << learner.seen();
		EXPECT_EQ(WEXITSTATUS(learner.end()), 0) << learner.seen();
		if (choice.typed == "r") {
			// Finished: the next lesson starts afresh.
			EXPECT_FALSE(fs::exists(state / "lesson"));
			std::ofstream(state / "lesson")
			    << "at=2 right=1 asked_count=1\n";
		}
	}
	Learner learner(lesson({ "--from", "fork_pids" }));
	ASSERT_TRUE(learner.await("== fork_pids\r\n")) << learner.seen();
	EXPECT_EQ(learner.seen().find("Last time"), std::string::npos)
	    << learner.seen();
	EXPECT_EQ(learner.seen().find("== fork_wait\r\n"), std::string::npos)
	    << learner.seen();
}

} // namespace
