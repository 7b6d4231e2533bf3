#include "configreader.h"

#include <cctype>

namespace ConfigReader {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");
const QByteArray kConnection("connection");

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c));
}

QByteArray withoutLeadingBlanks(const QByteArray &text)
{
    int i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return text.mid(i);
}

} // namespace

bool splitLine(const QByteArray &line, QList<QByteArray> *words)
{
    words->clear();
    enum { Between, Plain, Double, Single } state = Between;
    QByteArray word;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        const bool blank = isBlank(c);
        if (state == Between) {
            if (blank)
                continue;
            if (c == '#' || c == ';')
                break;
            word.clear();
            state = c == '"' ? Double : c == '\'' ? Single : Plain;
            if (state != Plain)
                continue;
        }
        if (state == Single) {
            if (c == '\'') {
                words->append(word);
                state = Between;
            } else {
                word += c;
            }
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            word += line.at(++i);
            continue;
        }
        if ((state == Double && c == '"') || (state == Plain && blank)) {
            words->append(word);
            state = Between;
            continue;
        }
        word += c;
    }
    if (state == Plain)
        words->append(word);
    return state == Between || state == Plain;
}

Result read(const QByteArray &config)
{
    Result result;
    auto fail = [&result](Problem problem, int line, const QByteArray &block = QByteArray()) {
        result.problem = problem;
        result.line = line;
        result.block = block;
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
        const int lineOffset = offset;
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
        option.offset = lineOffset;
        option.length = raw.size();
        if (!splitLine(text, &option.words))
            return fail(Problem::OpenQuote, number);
        if (option.words.isEmpty())
            continue;
        QByteArray &name = option.words.first();
        if (name.size() >= 3 && name.startsWith("--"))
            name.remove(0, 2);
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
