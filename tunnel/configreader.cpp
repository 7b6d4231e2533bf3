#include "configreader.h"

namespace ConfigReader {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");
const QByteArray kConnection("connection");

QByteArray withoutLeadingBlanks(const QByteArray &text)
{
    int i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return text.mid(i);
}

QByteArray optionName(QByteArray word)
{
    if (word.size() >= 3 && word.startsWith("--"))
        word.remove(0, 2);
    return word;
}

} // namespace

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A port of parse_line() in OpenVPN 2.6's options.c, state by state. Where
// OpenVPN gives up on the line, this notes the problem and reads on as the
// old readers did, so a refusal can still name the option.
bool splitLine(const QByteArray &line, QList<QByteArray> *words, Problem *problem)
{
    words->clear();
    Problem found = Problem::None;
    int foundInWord = 0;
    auto note = [&](Problem kind) {
        if (found == Problem::None) {
            found = kind;
            foundInWord = words->size();
        }
    };
    enum { Initial, Quoted, Unquoted, SingleQuoted } state = Initial;
    bool backslash = false;
    QByteArray word;
    // OpenVPN reads the terminating NUL too, as a blank.
    for (int i = 0; i <= line.size(); ++i) {
        const char in = i < line.size() ? line.at(i) : '\0';
        const bool blank = in == '\0' || isBlank(in);
        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
            continue;
        }
        char out = 0;
        bool done = false;
        if (state == Initial) {
            // A backslash before a blank here is skipped with it, and one
            // before '#' or ';' does not keep the comment from starting.
            if (!blank && (in == '#' || in == ';'))
                break;
            if (blank) {
            } else if (!backslash && in == '"') {
                state = Quoted;
            } else if (!backslash && in == '\'') {
                state = SingleQuoted;
            } else {
                out = in;
                state = Unquoted;
            }
        } else if (state == Unquoted) {
            done = !backslash && blank;
            out = done ? 0 : in;
        } else if (state == Quoted) {
            done = !backslash && in == '"';
            out = done ? 0 : in;
        } else {
            done = in == '\'';
            out = done ? 0 : in;
        }
        if (done) {
            words->append(word);
            word.clear();
            state = Initial;
        }
        // "Bad backslash ('\') usage": only \\, \" and a backslash before a
        // blank are escapes.
        if (backslash && out && out != '\\' && out != '"' && !isBlank(out))
            note(Problem::BadBackslash);
        backslash = false;
        if (out)
            word += out;
    }
    if (state == Quoted || state == SingleQuoted) {
        note(Problem::OpenQuote);
        words->append(word);
    } else if (state == Unquoted) {
        // Only a backslash before the line's end leaves a word open: OpenVPN
        // stops on it in a <connection> block and elsewhere takes the line
        // feed into the word.
        note(Problem::BadBackslash);
        words->append(word);
    }
    // OpenVPN reads no further than the 16th word: what follows it, a
    // problem included, would be lost without a word.
    if (words->size() > kMaxWords && (found == Problem::None || foundInWord >= kMaxWords))
        found = Problem::TooManyWords;
    if (problem)
        *problem = found;
    return found == Problem::None;
}

Result read(const QByteArray &config)
{
    Result result;
    auto fail = [&result](Problem problem, int line, const QByteArray &name = QByteArray()) {
        result.problem = problem;
        result.line = line;
        result.name = name;
        result.options.clear();
        return result;
    };
    if (config.contains('\0'))
        return fail(Problem::NulByte, config.left(config.indexOf('\0')).count('\n') + 1);

    Option block; // the open inline block, if its name is set
    QByteArray content;
    int connectionLine = 0; // the open <connection> block's line
    int number = 0;
    for (int offset = 0; offset < config.size();) {
        int end = config.indexOf('\n', offset);
        const bool hasLineFeed = end >= 0;
        if (!hasLineFeed)
            end = config.size();
        const QByteArray raw = config.mid(offset, end - offset);
        offset = end + 1;
        ++number;
        // Also in blocks, where OpenVPN would split the line silently.
        if (raw.size() + (hasLineFeed ? 1 : 0) > kMaxLineBytes)
            return fail(Problem::LineTooLong, number);
        // OpenVPN skips a byte-order mark, but counts it in the line's length.
        const QByteArray text = number == 1 && raw.startsWith(kByteOrderMark) ? raw.mid(3) : raw;

        // A line that starts with a closing tag ends its block, whatever
        // follows. The end of <connection> is found before the blocks in it
        // are read, so it also cuts an inner block short.
        const QByteArray leading = withoutLeadingBlanks(text);
        if (connectionLine && leading.startsWith("</connection>")) {
            if (!block.words.isEmpty())
                return fail(Problem::BlockNotClosed, block.line, block.words.first());
            connectionLine = 0;
            continue;
        }
        if (!block.words.isEmpty()) {
            if (leading.startsWith("</" + block.words.first() + '>')) {
                block.words.append(content);
                result.options.append(block);
                block = Option();
                content.clear();
            } else {
                content += raw + '\n';
            }
            continue;
        }

        Option option;
        option.line = number;
        option.inConnection = connectionLine != 0;
        Problem problem = Problem::None;
        if (!splitLine(text, &option.words, &problem)) {
            const bool named = problem == Problem::BadBackslash || problem == Problem::TooManyWords;
            return fail(problem, number, named ? optionName(option.words.value(0)) : QByteArray());
        }
        if (option.words.isEmpty())
            continue;
        QByteArray &name = option.words.first();
        name = optionName(name);
        if (option.words.size() == 1 && name.size() >= 2 && name.startsWith('<') && name.endsWith('>')) {
            name = name.mid(1, name.size() - 2);
            option.isInline = true;
            if (name == kConnection && !connectionLine) {
                // Its options follow as options of their own.
                connectionLine = number;
                option.words.append(QByteArray());
                result.options.append(option);
            } else {
                block = option;
            }
            continue;
        }
        result.options.append(option);
    }
    if (!block.words.isEmpty())
        return fail(Problem::BlockNotClosed, block.line, block.words.first());
    if (connectionLine)
        return fail(Problem::BlockNotClosed, connectionLine, kConnection);
    return result;
}

} // namespace ConfigReader
