/*
 * Puts a run into words for a report: describe tells the situation from the options, and
 * operator<< tells the outcome, joining describe_end's phrase to both output streams and to what
 * was left behind. Typed input and output pass through quoted, which shortens long text and has
 * literal escape it.
 */
#include "result.hpp"

#include <cstring>
#include <ostream>
#include <string>

namespace harness {

std::string
describe(const Options &options)
{
	std::string words = where(options.output);
	if (options.args.empty())
		words += ", no arguments";
	else {
		words += ", arguments:";
		for (const std::string &arg : options.args)
			words += " " + arg;
	}
	if (options.fork_refused)
		words += ", fork refused by a process limit of 1";
	if (options.sigchld_ignored)
		words += ", SIGCHLD ignored";
	if (options.sigpipe_ignored)
		words += ", SIGPIPE ignored";
	if (options.child_killed)
		words += ", the child killed while it writes";
	if (!options.typed.empty())
		words +=
		    (is_terminal(options.output) ? ", typed on the terminal: "
						 : ", on standard input: ") +
		    quoted(options.typed);
	return words;
}

std::string
describe_end(const Result &r)
{
	// The order matters: a run killed for flooding or at its limit may also have its SIGKILL
	// recorded in signal, and would otherwise be told as "killed by signal 9".
	if (r.flooded)
		return "killed after more than " +
		    std::to_string(output_bound >> 20) + " MiB of output";
	if (r.timed_out)
		return "killed after the time limit";
	if (r.signal != 0)
		return "killed by signal " + std::to_string(r.signal) + " (" +
		    strsignal(r.signal) + ")";
	return "exit " + std::to_string(r.exit_code);
}

namespace {

std::string
literal(const std::string &text)
{
	std::string q = "\"";
	// Unsigned, so that a byte such as 0xc3 stays above 0x7f and its shift below yields an index
	// of 12, not a negative one.
	for (unsigned char c : text) {
		switch (c) {
		case '\n':
			q += "\\n";
			break;
		case '\t':
			q += "\\t";
			break;
		case '\r':
			q += "\\r";
			break;
		case '"':
		case '\\':
			q += '\\';
			q += static_cast<char>(c);
			break;
		default:
			if (c < 0x20 || c >= 0x7f) {
				static const char digits[] = "0123456789abcdef";
				q += "\\x";
				q += digits[c >> 4];
				q += digits[c & 0xf];
			} else
				q += static_cast<char>(c);
		}
	}
	return q + "\"";
}

} // namespace

std::string
quoted(const std::string &text)
{
	// A flood would make a report of megabytes; its ends tell the story.
	constexpr std::size_t head = 1024;
	constexpr std::size_t tail = 512;
	// Cut before escaping, so that no escape is split and the count is of the text's own bytes:
	// 2000 bytes give 1024, "464 bytes left out" and 512, while 1536 are still shown whole.
	if (text.size() <= head + tail)
		return literal(text);
	return literal(text.substr(0, head)) + " ... (" +
	    std::to_string(text.size() - head - tail) +
	    " bytes left out) ... " + literal(text.substr(text.size() - tail));
}

std::ostream &
operator<<(std::ostream &os, const Result &r)
{
	os << "pid " << r.pid << ", " << describe_end(r)
	   << "\nstandard output: " << quoted(r.out)
	   << "\nstandard error:  " << quoted(r.err) << "\nleft behind:";
	if (r.left_behind.empty())
		os << " nothing";
	for (const Leftover &left : r.left_behind)
		os << ' ' << left.pid << " (" << left.what << ")";
	if (!r.cleanup_failure.empty())
		os << "\ncleanup: " << r.cleanup_failure;
	return os << '\n';
}

} // namespace harness
