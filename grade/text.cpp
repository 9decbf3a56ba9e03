/*
 * Rewrites strings for one kind of reader at a time, each function passing once over its input to
 * build a new string, with no state kept between calls. sequence_at() is the one judge of what
 * counts as UTF-8, for escaping, shortening and file names alike. The markup and JSON functions go
 * byte by byte and copy what they have no case for, so json_of_bytes() runs escaped() before
 * json_of_text().
 */
#include "text.hpp"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::string_view ellipsis = "\u2026";
// NAME_MAX is 255 bytes; room for the suffix and an extension.
constexpr std::size_t longest_name = 200;

// The length of the UTF-8 sequence that starts text, or 0 where none
// does: no overlong form, surrogate or code point past U+10FFFF.
std::size_t
sequence_at(std::string_view text)
{
	auto byte = [&](std::size_t i) {
		return static_cast<unsigned char>(text[i]);
	};
	// text must not be empty; the callers ask only while at is within their string.
	const unsigned char lead = byte(0);
	std::size_t length = 0;
	std::uint32_t point = 0;
	if (lead < 0x80)
		return 1;
	// 0xc0 and 0xc1 could start only overlong forms, and a lead above 0xf4 only points past
	// U+10FFFF.
	if (lead >= 0xc2 && lead <= 0xdf) {
		length = 2;
		point = lead & 0x1f;
	} else if (lead >= 0xe0 && lead <= 0xef) {
		length = 3;
		point = lead & 0x0f;
	} else if (lead >= 0xf0 && lead <= 0xf4) {
		length = 4;
		point = lead & 0x07;
	} else
		return 0;
	if (text.size() < length)
		return 0;
	for (std::size_t i = 1; i < length; ++i) {
		if ((byte(i) & 0xc0) != 0x80)
			return 0;
		// Each continuation byte adds six bits: c3 a9 gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
		point = point << 6 | (byte(i) & 0x3f);
	}
	// Indexed by length, the least point that needs so many bytes: e0 80 80 decodes to 0, below
	// 0x800, and is refused as overlong.
	const std::uint32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
	if (point < least[length] || point > 0x10ffff ||
	    (point >= 0xd800 && point <= 0xdfff))
		return 0;
	// C1 controls act on a terminal as C0 ones do; U+FFFE and U+FFFF
	// are no characters, to XML either.
	if ((point >= 0x80 && point <= 0x9f) || point == 0xfffe ||
	    point == 0xffff)
		return 0;
	return length;
}

std::string
hex(unsigned char c)
{
	static const char digits[] = "0123456789abcdef";
	return { '\\', 'x', digits[c >> 4], digits[c & 0xf] };
}

std::uint64_t
fnv1a(std::string_view bytes)
{
	// Unsigned arithmetic wraps at 64 bits. Another constant or order of steps would change the
	// names that file_name_of() gives to long names.
	std::uint64_t h = 0xcbf29ce484222325U;
	for (char c : bytes) {
		h ^= static_cast<unsigned char>(c);
		h *= 0x100000001b3U;
	}
	return h;
}

} // namespace

std::string
escaped(std::string_view bytes, Kept kept)
{
	const std::string_view keep = kept == Kept::tab_and_line_ends ? "\t\r\n"
	    : kept == Kept::tab_and_newline                           ? "\t\n"
								      : "";
	std::string out;
	std::size_t at = 0;
	while (at < bytes.size()) {
		const char c = bytes[at];
		const auto u = static_cast<unsigned char>(c);
		std::size_t length = sequence_at(bytes.substr(at));
		if (u >= 0x80 && length != 0) {
			out.append(bytes.substr(at, length));
			at += length;
			continue;
		}
		// A byte that starts no sequence is passed alone, so valid text right after it is still
		// recognised.
		++at;
		if (c == '\\')
			out += "\\\\";
		else if ((u >= 0x20 && u < 0x7f) ||
		    (u != 0 && keep.find(c) != std::string_view::npos))
			out += c;
		else if (c == '\t')
			out += "\\t";
		else if (c == '\r')
			out += "\\r";
		else if (c == '\n')
			out += "\\n";
		else
			out += hex(u);
	}
	return out;
}

std::size_t
columns_of(std::string_view text)
{
	// A character each byte but a continuation byte.
	return static_cast<std::size_t>(
	    std::count_if(text.begin(), text.end(), [](char c) {
		    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
	    }));
}

std::string
ellipsized(const std::string &text, std::size_t width)
{
	if (columns_of(text) <= width)
		return text;
	std::string out;
	std::size_t at = 0;
	// One column is held back for the ellipsis: "abcdefg" at width 5 becomes four letters and the
	// ellipsis.
	while (at < text.size() && columns_of(out) + 1 < width) {
		std::size_t length =
		    sequence_at(std::string_view(text).substr(at));
		// An invalid byte goes as one, or the loop would not advance.
		length = length == 0 ? 1 : length;
		out.append(text, at, length);
		at += length;
	}
	return out + std::string(ellipsis);
}

std::string
file_name_of(std::string_view name)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out;
	std::size_t at = 0;
	while (at < name.size()) {
		const auto u = static_cast<unsigned char>(name[at]);
		const std::size_t length = sequence_at(name.substr(at));
		std::string piece(1, name[at]);
		std::size_t advance = 1;
		if (u >= 0x80 && length != 0) {
			piece = name.substr(at, length);
			advance = length;
		} else if (u < 0x20 || u >= 0x7f || name[at] == '/' ||
		    name[at] == '%' || (at == 0 && name[at] == '.'))
			piece = { '%', digits[u >> 4], digits[u & 0xf] };
		// Tested before the piece is added, so no sequence or %XX is cut in half. The suffix is
		// '-' and 16 digits, which makes at most 217 bytes.
		if (out.size() + piece.size() > longest_name) {
			const std::uint64_t h = fnv1a(name);
			out += '-';
			for (int shift = 60; shift >= 0; shift -= 4)
				out += digits[(h >> shift) & 0xf];
			break;
		}
		out += piece;
		at += advance;
	}
	// No other name gives a bare "%", since a '%' in a name becomes "%25".
	if (out.empty())
		out = "%";
	return out;
}

std::string
markup_of_text(std::string_view text, Markup markup)
{
	const bool xml = markup != Markup::html;
	std::string out;
	for (char c : text)
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += xml ? "&quot;" : "\"";
			break;
		case '\n':
			out += markup == Markup::xml_attribute ? "&#10;" : "\n";
			break;
		case '\t':
			out += xml ? "&#9;" : "\t";
			break;
		default:
			out += c;
		}
	return out;
}

std::string
json_of_text(std::string_view text)
{
	std::string out = "\"";
	for (char c : text)
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\t':
			out += "\\t";
			break;
		default:
			out += c;
		}
	return out + "\"";
}

std::string
json_of_bytes(std::string_view bytes)
{
	// Backslashes are doubled twice, once by each function: byte 0x01 becomes \x01, then \\x01 in
	// the JSON, which a parser reads back as \x01.
	return json_of_text(escaped(bytes, Kept::tab_and_newline));
}
