// The demo script, run against the built programs, shows each effect and
// its cause in lines that 80 columns hold, waits between the programs only
// where someone can answer, and still runs where strace or stdbuf is not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "under_test.hpp"

namespace {

namespace fs = std::filesystem;
using harness::Output;

// Each run's heading, and what follows it up to the next.
using Sections = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> headings = { "fork_wait", "fork_wait | cat",
	"stdbuf -oL fork_wait | cat",
	"strace -f -s 256 -o log fork_wait | cat >/dev/null", "fork_pids",
	"fork_pids | cat", "stdbuf -oL fork_pids | cat",
	"strace -f -s 256 -o log fork_pids | cat >/dev/null" };
const std::string wait_trace = headings[3];
const std::string pids_trace = headings[7];

const std::string prompt = "Press Enter for fork_pids. ";

bool
on_path(const char *command)
{
	return access(("/usr/bin/" + std::string(command)).c_str(), X_OK) ==
	    0 ||
	    access(("/bin/" + std::string(command)).c_str(), X_OK) == 0;
}

int
count(const std::vector<std::string> &lines, const std::string &part)
{
	return static_cast<int>(std::count_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.find(part) != std::string::npos;
	    }));
}

// Where the first line that starts with start and holds part stands; -1 if
// none does.
long
find(const std::vector<std::string> &lines, const std::string &start,
    const std::string &part)
{
	auto at = std::find_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.rfind(start, 0) == 0 &&
			line.find(part) != std::string::npos;
	    });
	return at == lines.end() ? -1 : at - lines.begin();
}

// A section's reading, its lines joined as one text.
std::string
reading(const std::vector<std::string> &lines)
{
	long at = find(lines, "-> ", "");
	if (at < 0)
		return "";
	std::string text = lines[at].substr(3);
	for (auto line = lines.begin() + at + 1;
	     line != lines.end() && line->rfind("   ", 0) == 0; ++line)
		text += " " + line->substr(3);
	return text;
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

// The lines that a write, traced, says it wrote, and their bytes.
std::size_t
bytes_beneath(const std::vector<std::string> &lines, long write)
{
	std::size_t bytes = 0;
	for (auto line = lines.begin() + write + 1;
	     line != lines.end() && line->rfind("         ", 0) == 0; ++line)
		bytes += line->size() - 9 + 1;
	return bytes;
}

class Demo : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		// The demo's copy and the programs', in a folder whose name
		// holds spaces, within the unprivileged user's reach.
		char dir[] = "/tmp/fork demos demo-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		dir_ = dir;
		ASSERT_EQ(chmod(dir, 0755), 0);
		for (const char *file : { DEMO, FORK_WAIT, FORK_PIDS })
			fs::copy_file(file, copy_of(file));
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
		if (!dir_.empty())
			fs::remove_all(dir_);
	}

	// The demo with these commands only on its PATH, or all of them, its
	// output on a terminal unless said otherwise; typed, if anything, waits
	// in that terminal's input, which is then its standard input too.
	Sections run(const std::vector<std::string> &commands = {},
	    Output output = Output::terminal,
	    [[maybe_unused]] const std::string &typed = "")
	{
		std::vector<std::string> args;
		if (!commands.empty()) {
			fs::path bin = dir_ / "bin";
			fs::create_directory(bin);
			for (const std::string &command : commands)
				fs::create_symlink(
				    fs::path("/usr/bin") / command,
				    bin / command);
			args = { "PATH=" + bin.string(), "sh" };
		} else
			args = { "sh" };
		args.insert(args.end(),
		    { copy_of(DEMO), copy_of(FORK_WAIT), copy_of(FORK_PIDS) });
		result_ = harness::run("/usr/bin/env",
		    { .output = output,
			.args = args,
			.typed = typed,
			.visible = { dir_ } });

		Sections sections;
		std::vector<std::string> *section = nullptr;
		std::istringstream text(result_.out);
		for (std::string line; std::getline(text, line);) {
			lines_.push_back(line);
			// Where nothing echoes the Enter typed, the next
			// heading follows on the prompt's line.
			if (line.rfind(prompt, 0) == 0) {
				paused_after_.push_back(order_.size());
				line.erase(0, prompt.size());
			}
			if (line.rfind("== ", 0) == 0) {
				order_.push_back(line.substr(3));
				section = &sections[line.substr(3)];
			} else if (section != nullptr && !line.empty())
				section->push_back(line);
		}
		return sections;
	}

	std::string copy_of(const char *file) const
	{
		return dir_ / fs::path(file).filename();
	}

	fs::path dir_;
	harness::Result result_;
	std::vector<std::string> lines_;
	std::vector<std::string> order_;
	// How many runs came before each pause.
	std::vector<std::size_t> paused_after_;
};

TEST_F(Demo, ShowsEveryRunWithItsReading)
{
	Sections sections = run();
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const auto &[heading, lines] : sections)
		EXPECT_EQ(count(lines, "-> "), 1) << heading << "\n" << result_;
}

TEST_F(Demo, FitsEightyColumns)
{
	run();
	ASSERT_FALSE(lines_.empty()) << result_;
	for (const std::string &line : lines_)
		EXPECT_LE(columns(line), 80U) << line << "\n" << result_;
}

// Each Italian line is given in English in the reading of the run where it
// is first printed.
TEST_F(Demo, TranslatesEachLineWhereItFirstAppears)
{
	struct Translation {
		std::string italian;
		std::string english;
	};
	const std::vector<Translation> translations = {
		{ "[figlio] termina con codice 25",
		    R"("[child] ends with code 25 ...")" },
		{ "[genitore] codice figlio 25",
		    R"("[parent] child's code 25 ...")" },
		{ "all'inizio sono il processo genitore con pid",
		    R"("At the start I am the parent process with pid ...")" },
		{ "sono il processo figlio con pid",
		    R"("I am the child process with pid ... and parent ...")" },
		{ "sono il processo genitore con pid",
		    R"("I am the parent process with pid ... and parent ...")" },
	};
	Sections sections = run();
	for (const Translation &translation : translations) {
		const std::string &italian = translation.italian;
		const std::string &english = translation.english;
		auto first = std::find_if(order_.begin(), order_.end(),
		    [&](const std::string &heading) {
			    return find(sections[heading], italian, "") >= 0;
		    });
		ASSERT_NE(first, order_.end()) << italian << "\n" << result_;
		EXPECT_NE(
		    reading(sections[*first]).find(english), std::string::npos)
		    << *first << ": " << english << "\n"
		    << result_;
	}
}

TEST_F(Demo, WaitsForEnterBetweenTheProgramsOnATerminal)
{
	run({}, Output::terminal, "\n");
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(order_, headings) << result_;
	EXPECT_EQ(paused_after_, std::vector<std::size_t>{ 4 }) << result_;
}

// Without a terminal for its input or its output, the demo does not wait,
// and where its output is not a terminal its first runs say so.
TEST_F(Demo, RunsStraightThroughWithoutATerminal)
{
	for (Output output : { Output::terminal, Output::pipe }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		order_.clear();
		paused_after_.clear();
		Sections sections = run({}, output);
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(order_, headings) << result_;
		EXPECT_EQ(paused_after_, std::vector<std::size_t>{}) << result_;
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
TEST_F(Demo, LineBufferingUndoesTheEffects)
{
	if (!on_path("stdbuf"))
		GTEST_SKIP() << "stdbuf is not installed";
	Sections sections = run();
	EXPECT_EQ(count(sections["fork_wait"], "[figlio]"), 1) << result_;
	EXPECT_EQ(count(sections["fork_wait | cat"], "[figlio]"), 0) << result_;
	EXPECT_EQ(count(sections["stdbuf -oL fork_wait | cat"], "[figlio]"), 1)
	    << result_;
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
	EXPECT_EQ(
	    count(sections["stdbuf -oL fork_pids | cat"], "all'inizio"), 1)
	    << result_;
}

// The bytes a traced write counts, against those of the lines beneath it.
void
expect_counted(const std::vector<std::string> &lines, long write,
    const harness::Result &result)
{
	ASSERT_GE(write, 0) << result;
	const std::string &call = lines[write];
	EXPECT_EQ(call.substr(call.rfind(" = ") + 3),
	    std::to_string(bytes_beneath(lines, write)))
	    << call << "\n"
	    << result;
}

// Each write is shown with its byte count, then the lines it wrote.
TEST_F(Demo, TracesWhichProcessWritesWhat)
{
	if (!on_path("strace"))
		GTEST_SKIP() << "strace is not installed";
	Sections sections = run();
	const std::vector<std::string> &wait = sections[wait_trace];
	EXPECT_GE(find(wait, "child ", "exit_group(25)"), 0) << result_;
	EXPECT_EQ(find(wait, "child ", "write("), -1) << result_;
	long waited = find(wait, "parent ", "wait4(");
	long reported = find(wait, "parent ", "write(1, ..., ");
	EXPECT_GE(waited, 0) << result_;
	ASSERT_GT(reported, waited) << result_;
	expect_counted(wait, reported, result_);
	EXPECT_EQ(find(wait, "         [genitore] codice figlio 25", ""),
	    reported + 1)
	    << result_;

	const std::vector<std::string> &pids = sections[pids_trace];
	long child = find(pids, "child ", "write(1, ..., ");
	long parent = find(pids, "parent ", "write(1, ..., ");
	EXPECT_GT(parent, find(pids, "parent ", "wait4(")) << result_;
	ASSERT_GT(parent, child) << result_;
	expect_counted(pids, child, result_);
	expect_counted(pids, parent, result_);
	ASSERT_LT(parent + 2, static_cast<long>(pids.size())) << result_;
	for (long write : { child, parent })
		EXPECT_EQ(pids[write + 1].find("         all'inizio sono"), 0U)
		    << result_;
	EXPECT_EQ(pids[child + 2].find("         sono il processo figlio"), 0U)
	    << result_;
	EXPECT_EQ(
	    pids[parent + 2].find("         sono il processo genitore"), 0U)
	    << result_;
}

TEST_F(Demo, SkipsWhatIsNotInstalled)
{
	Sections sections = run({ "sh", "cat", "awk", "mktemp", "rm", "tr" });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const std::string &run :
	    { headings[2], wait_trace, headings[6], pids_trace }) {
		ASSERT_EQ(sections[run].size(), 1U) << result_;
		EXPECT_EQ(sections[run][0].rfind("-> skipped: ", 0), 0)
		    << result_;
	}
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
}

} // namespace
