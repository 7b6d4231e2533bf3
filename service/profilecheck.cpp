#include "profilecheck.h"

#include <cctype>

namespace ProfileCheck {

namespace {

enum class Rule {
    Any,        // values are host names, numbers, cipher names, ...
    NoValue,    // a value would be a file name (auth-user-pass <file>)
    InlineOnly, // a value would be a file name; the inline block is fine
    SetEnv,     // "setenv opt <option ...>" hides an option: check it too
};

struct Allowed
{
    const char *name;
    Rule rule;
};

// What a client profile needs; see the service's documentation for why each
// one is here. Everything else is refused.
const Allowed kAllowed[] = {
    {"client", Rule::Any},
    {"tls-client", Rule::Any},
    {"pull", Rule::Any},
    {"dev", Rule::Any},
    {"dev-type", Rule::Any},
    {"proto", Rule::Any},
    {"remote", Rule::Any},
    {"port", Rule::Any},
    {"remote-random", Rule::Any},
    {"resolv-retry", Rule::Any},
    {"nobind", Rule::Any},
    {"persist-key", Rule::Any},
    {"persist-tun", Rule::Any},
    {"remote-cert-tls", Rule::Any},
    {"verify-x509-name", Rule::Any},
    {"auth-user-pass", Rule::NoValue},
    {"auth-nocache", Rule::Any},
    {"ca", Rule::InlineOnly},
    {"cert", Rule::InlineOnly},
    {"key", Rule::InlineOnly},
    {"tls-auth", Rule::InlineOnly},
    {"tls-crypt", Rule::InlineOnly},
    {"key-direction", Rule::Any},
    {"cipher", Rule::Any},
    {"data-ciphers", Rule::Any},
    {"data-ciphers-fallback", Rule::Any},
    {"auth", Rule::Any},
    {"tls-cipher", Rule::Any},
    {"tls-version-min", Rule::Any},
    {"reneg-sec", Rule::Any},
    {"keepalive", Rule::Any},
    {"ping", Rule::Any},
    {"ping-restart", Rule::Any},
    {"explicit-exit-notify", Rule::Any},
    {"tun-mtu", Rule::Any},
    {"mssfix", Rule::Any},
    {"redirect-gateway", Rule::Any},
    {"route", Rule::Any},
    {"route-ipv6", Rule::Any},
    {"route-nopull", Rule::Any},
    {"ifconfig-noexec", Rule::Any},
    {"route-noexec", Rule::Any},
    {"dhcp-option", Rule::Any},
    {"setenv", Rule::SetEnv},
    {"verb", Rule::Any},
    {"mute", Rule::Any},
    {"mute-replay-warnings", Rule::Any},
};

const char *const kInlineBlocks[] = {"ca", "cert", "key", "tls-auth", "tls-crypt"};

// OpenVPN reads a configuration line into a buffer of 256 bytes and would
// take the rest of a longer line as a line of its own.
constexpr int kMaxLineLength = 255;

const Allowed *find(const QByteArray &name)
{
    for (const Allowed &entry : kAllowed) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

bool isInlineBlock(const QByteArray &name)
{
    for (const char *block : kInlineBlocks) {
        if (name == block)
            return true;
    }
    return false;
}

ProfileVerdict refuse(const QByteArray &option, int line, const QString &reason)
{
    ProfileVerdict verdict;
    verdict.allowed = false;
    verdict.option = QString::fromUtf8(option);
    verdict.line = line;
    verdict.reason = reason;
    return verdict;
}

// Checks one option with its values (the words of a line).
ProfileVerdict checkOption(QList<QByteArray> words, int line)
{
    QByteArray name = words.first();
    if (name.startsWith("--"))
        name = name.mid(2); // OpenVPN accepts the command line's form too
    const Allowed *entry = find(name);
    if (!entry)
        return refuse(name, line, QStringLiteral("not allowed"));
    switch (entry->rule) {
    case Rule::Any:
        break;
    case Rule::NoValue:
        if (words.size() > 1)
            return refuse(name, line, QStringLiteral("a file is not allowed"));
        break;
    case Rule::InlineOnly:
        return refuse(name, line, QStringLiteral("only the inline form is allowed"));
    case Rule::SetEnv:
        if (words.size() > 2 && words.at(1) == "opt")
            return checkOption(words.mid(2), line);
        break;
    }
    return ProfileVerdict();
}

} // namespace

bool splitLine(const QByteArray &line, QList<QByteArray> *words)
{
    words->clear();
    enum { Between, Plain, Double, Single } state = Between;
    QByteArray word;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        const bool blank = std::isspace(static_cast<unsigned char>(c));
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

ProfileVerdict check(const QByteArray &config)
{
    if (config.contains('\0'))
        return refuse("NUL", 0, QStringLiteral("a NUL byte is not allowed"));
    const QList<QByteArray> lines = config.split('\n');
    QByteArray openBlock;
    int openedAt = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &text = lines.at(i);
        const int number = i + 1;
        if (text.size() > kMaxLineLength)
            return refuse(text.trimmed().left(32), number, QStringLiteral("line too long"));
        if (!openBlock.isEmpty()) {
            // Like OpenVPN: a line that starts with the closing tag ends the
            // block, whatever follows it.
            if (text.trimmed().startsWith("</" + openBlock + '>'))
                openBlock.clear();
            continue;
        }
        QList<QByteArray> words;
        if (!splitLine(text, &words))
            return refuse(text.trimmed().left(32), number, QStringLiteral("unbalanced quote"));
        if (words.isEmpty())
            continue;
        const QByteArray &first = words.first();
        if (first.startsWith('<') && first.endsWith('>') && first.size() > 2) {
            const QByteArray block = first.mid(1, first.size() - 2);
            if (words.size() != 1 || !isInlineBlock(block))
                return refuse(first, number, QStringLiteral("not allowed"));
            openBlock = block;
            openedAt = number;
            continue;
        }
        const ProfileVerdict verdict = checkOption(words, number);
        if (!verdict.allowed)
            return verdict;
    }
    if (!openBlock.isEmpty())
        return refuse('<' + openBlock + '>', openedAt, QStringLiteral("block not closed"));
    return ProfileVerdict();
}

} // namespace ProfileCheck
