/*
 * Turns the options ConfigReader has read into the text OpenVPN is given on Linux. forOpenVpn
 * drops Windows-only options and options the command line sets, and rewrites "allow-compression
 * yes" as "asym". write renders the result with one quoted option per line, pads with empty lines
 * to keep profile line numbers, and writes inline and <connection> blocks again. fromProfile
 * chains reading and writing, and turns either kind of failure into a single log message.
 */
#include "canonicalprofile.h"

namespace CanonicalProfile {

namespace {

const QByteArray kConnection("connection");

// Wraps a word in double quotes and escapes only '\' and '"'. For example, the four bytes a\"b
// become "a\\\"b".
QByteArray quoted(const QByteArray &word)
{
    QByteArray text;
    text.reserve(word.size() + 2);
    text += '"';
    for (const char c : word) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c;
    }
    return text + '"';
}

// Decides by the applied name, so "setenv opt tap-sleep 5" is left out just like a bare tap-sleep.
// It relies on words never being empty, since read drops blank lines.
bool leftOut(const QList<QByteArray> &words)
{
    const QByteArray name = applied(words).first();
    return windowsOnlyOptions().contains(name) || setOnOurCommandLine().contains(name);
}

} // namespace

const QList<QByteArray> &windowsOnlyOptions()
{
    // The options OpenVPN 2.6 parses only under _WIN32 that a profile may
    // carry; its stand-alone Windows modes are not among them.
    static const QList<QByteArray> options{
        "block-outside-dns", "register-dns", "ip-win32",         "tap-sleep",  "dhcp-renew",
        "dhcp-release",      "dhcp-pre-release", "windows-driver", "win-sys", "show-net-up",
        "pause-exit",        "cryptoapicert",
    };
    return options;
}

const QList<QByteArray> &setOnOurCommandLine()
{
    // Its own script-security, and the management flags it always sets.
    static const QList<QByteArray> options{"script-security", "management-client", "management-query-passwords",
                                           "management-hold"};
    return options;
}

QList<QByteArray> applied(const QList<QByteArray> &words)
{
    // Needs more than two words, so a bare "setenv opt" stays a setenv option.
    if (words.size() > 2 && words.at(0) == "setenv" && words.at(1) == "opt")
        return words.mid(2);
    return words;
}

QList<ConfigReader::Option> forOpenVpn(const QList<ConfigReader::Option> &options)
{
    QList<ConfigReader::Option> given;
    // The option is taken by value, so the compression rewrite changes only the copy that is
    // passed on.
    for (ConfigReader::Option option : options) {
        // Inline blocks are never filtered, whatever their name.
        if (!option.isInline && leftOut(option.words))
            continue;
        const QList<QByteArray> words = applied(option.words);
        // Only the last word is replaced, so a "setenv opt" prefix is kept in what is written.
        if (!option.isInline && words.first() == "allow-compression" && words.value(1) == "yes")
            option.words.last() = "asym";
        given << option;
    }
    return given;
}

bool write(const QList<ConfigReader::Option> &options, QByteArray *text, int *tooLongLine)
{
    text->clear();
    int line = 1; // the line the text has reached
    bool connectionOpen = false;
    auto closeConnection = [&] {
        if (connectionOpen) {
            *text += "</connection>\n";
            ++line;
            connectionOpen = false;
        }
    };
    for (const ConfigReader::Option &option : forOpenVpn(options)) {
        // Options inside <connection> carry inConnection from read; the first option outside one
        // closes the open block.
        if (!option.inConnection)
            closeConnection();
        // Pads with empty lines up to the option's own line, so OpenVPN's line numbers match the
        // profile. The lines of filtered options stay blank.
        for (; line < option.line; ++line)
            *text += '\n';
        const QList<QByteArray> words =
            option.isInline ? QList<QByteArray>{'<' + option.words.first() + '>'} : option.words;
        QList<QByteArray> quotedWords;
        for (const QByteArray &word : words)
            quotedWords << quoted(word);
        const QByteArray written = quotedWords.join(' ');
        // The +1 counts the line feed, the same rule read applies to the profile's lines.
        if (written.size() + 1 > ConfigReader::kMaxLineBytes) {
            *tooLongLine = option.line;
            text->clear();
            return false;
        }
        *text += written + '\n';
        ++line;
        // <connection> gets only its opening tag here. Its options follow as options of their own,
        // and closeConnection writes the closing tag.
        if (option.isInline && option.words.first() == kConnection) {
            connectionOpen = true;
        } else if (option.isInline) {
            // Lines of at most 255 bytes, none starting with the closing tag:
            // as read.
            *text += option.words.at(1) + "</" + option.words.first() + ">\n";
            // Counts the content lines and the closing tag. For example, content "a\nb\n" has two
            // line feeds, so line advances by 3.
            line += option.words.at(1).count('\n') + 1;
        }
    }
    closeConnection();
    return true;
}

bool fromProfile(const QByteArray &config, QByteArray *text, QString *problem)
{
    const ConfigReader::Result read = ConfigReader::read(config);
    // After a failed read, read.line names the failing line; otherwise write replaces it with the
    // line that is too long.
    int line = read.line;
    if (read.problem == ConfigReader::Problem::None && write(read.options, text, &line))
        return true;
    // A clean read whose write still failed can only mean a line that grew too long once quoted.
    const ConfigReader::Problem kind =
        read.problem == ConfigReader::Problem::None ? ConfigReader::Problem::LineTooLong : read.problem;
    *problem = QStringLiteral("Config Read Error: line %1: %2").arg(line).arg(QLatin1String(describe(kind)));
    return false;
}

const char *describe(ConfigReader::Problem problem)
{
    switch (problem) {
    case ConfigReader::Problem::None:
        break;
    case ConfigReader::Problem::NulByte:
        return "NUL byte";
    case ConfigReader::Problem::LineTooLong:
        return "line too long";
    case ConfigReader::Problem::OpenQuote:
        return "unbalanced quote";
    case ConfigReader::Problem::BlockNotClosed:
        return "block not closed";
    case ConfigReader::Problem::BadBackslash:
        return "bad backslash";
    case ConfigReader::Problem::TooManyWords:
        return "more than 16 words";
    }
    // Reached only for None, which has no text.
    return "";
}

} // namespace CanonicalProfile
