#pragma once

#include <QByteArray>
#include <QList>

// Reads an OpenVPN configuration the way OpenVPN 2.6 reads a file
// (options.c: read_config_file, parse_line, read_inline_file): one option a
// line, inline blocks as one option, the options of <connection> blocks
// marked as such. Whoever judges or rewrites a configuration sees exactly the
// options OpenVPN will see.
namespace ConfigReader {

struct Option
{
    QList<QByteArray> words; // name first, without a leading "--"
    int line = 0;            // from 1; an inline block's opening line
    bool isInline = false;   // words are {name, block content}
    bool inConnection = false;
    int offset = 0; // the line's bytes in the text, without its line feed
    int length = 0;
};

enum class Problem {
    None,
    NulByte,        // OpenVPN would stop reading the line there
    LineTooLong,    // OpenVPN stops (outside blocks) or splits the line (inside)
    OpenQuote,      // OpenVPN stops
    BlockNotClosed, // OpenVPN stops
};

struct Result
{
    Problem problem = Problem::None;
    int line = 0;       // where the problem is
    QByteArray block;   // the unclosed block
    QList<Option> options;
};

Result read(const QByteArray &config);

// Splits one configuration line the way OpenVPN does: blanks separate,
// "..." and '...' quote, a backslash escapes outside single quotes, '#' or
// ';' at the start of a word begins a comment. False on an open quote.
bool splitLine(const QByteArray &line, QList<QByteArray> *words);

// A line, its line feed included, may be at most this long: OpenVPN reads a
// line with fgets() into 257 bytes and stops when it got 256.
constexpr int kMaxLineBytes = 255;

} // namespace ConfigReader
