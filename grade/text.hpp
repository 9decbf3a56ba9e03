// A name's or an output's bytes as each kind of reader may take them: a
// terminal, a spreadsheet, an XML or JSON parser, a file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// bytes as UTF-8 text with nothing in it that a terminal acts on: valid
// UTF-8 as it is; a control byte, DEL, a C1 control or a byte that is not
// UTF-8 as \t, \r, \n or \xNN; a backslash doubled, so that no escape is
// taken for the bytes' own text. A file format's own line breaks may stay
// as they are.
enum class Kept { nothing, tab_and_newline, tab_and_line_ends };
std::string escaped(std::string_view bytes, Kept kept = Kept::nothing);

// How many columns the UTF-8 text takes on a terminal, a character each.
std::size_t columns_of(std::string_view text);

// text (already escaped) shortened to width columns with an ellipsis at
// its end, or as it is where it fits.
std::string ellipsized(const std::string &text, std::size_t width);

// A file name for the name that any file system takes: UTF-8 letters
// kept, '/', '%', control and invalid bytes and a leading dot as %XX, and
// a name too long for one shortened with a suffix made from the whole
// name, so that it is the same for the same name in every run; room left
// for an extension.
std::string file_name_of(std::string_view name);

// Text with what XML 1.0 or HTML reads as markup as references: '&', '<'
// and '>'; in XML '"' and a tab too, and in an attribute a line break as
// well, which the attribute's normalisation keeps as a reference.
enum class Markup { html, xml_element, xml_attribute };
std::string markup_of_text(std::string_view text, Markup markup);

// A JSON string of bytes, escaped as escaped() does, its line breaks and
// tabs kept; of text already escaped, as it is.
std::string json_of_bytes(std::string_view bytes);
std::string json_of_text(std::string_view text);
