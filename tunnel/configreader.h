#pragma once

#include <QByteArray>
#include <QList>

// Reads an OpenVPN configuration the way OpenVPN 2.6 reads a file
// (options.c: read_config_file, parse_line, read_inline_file): one option a
// line, inline blocks as one option, the options of <connection> blocks
// marked as such. What OpenVPN would stop on, or read in a way that the text
// OpenVPN is given could not repeat, is a problem with its line.
namespace ConfigReader {

struct Option
{
    QList<QByteArray> words; // name first, without a leading "--"
    int line = 0;            // from 1; an inline block's opening line
    bool isInline = false;   // words are {name, block content}
    bool inConnection = false;
};

enum class Problem {
    None,
    NulByte,        // OpenVPN would stop reading the line there
    LineTooLong,    // OpenVPN stops (outside blocks) or splits the line (inside)
    OpenQuote,      // OpenVPN stops
    BlockNotClosed, // OpenVPN stops
    BadBackslash,   // OpenVPN stops, or takes the line end into the word
    TooManyWords,   // OpenVPN drops every word after the 16th
};

struct Result
{
    Problem problem = Problem::None;
    int line = 0;     // where the problem is
    // The unclosed block, or the name a line with a bad backslash or too
    // many words starts with.
    QByteArray name;
    QList<Option> options;
};

Result read(const QByteArray &config);

// Splits one configuration line, without its line feed, as OpenVPN's
// parse_line() does. False with the problem when OpenVPN would stop or read
// it differently; `words` then holds what could be read.
bool splitLine(const QByteArray &line, QList<QByteArray> *words, Problem *problem = nullptr);

// A line, its line feed included, may be at most this long: OpenVPN reads a
// line with fgets() into 257 bytes and stops when it got 256.
constexpr int kMaxLineBytes = 255;
// OpenVPN's MAX_PARMS: the words of a line it reads, the name included.
constexpr int kMaxWords = 16;

// OpenVPN's isspace() in the C locale; it never sets another one.
bool isBlank(char c);

} // namespace ConfigReader
