#include "fakemanagementpeer.h"

#include <QCoreApplication>
#include <QFile>

FakeManagementPeer::FakeManagementPeer() = default;

QString FakeManagementPeer::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fakemanagementpeer");
}

FakeManagementPeer &FakeManagementPeer::add(const QByteArray &line)
{
    m_script += line + '\n';
    return *this;
}

FakeManagementPeer &FakeManagementPeer::connect() { return add("connect"); }
FakeManagementPeer &FakeManagementPeer::send(const QByteArray &bytes) { return add("send " + bytes.toHex()); }
FakeManagementPeer &FakeManagementPeer::print(const QByteArray &bytes) { return add("print " + bytes.toHex()); }
FakeManagementPeer &FakeManagementPeer::expect(const QByteArray &bytes) { return add("expect " + bytes.toHex()); }
FakeManagementPeer &FakeManagementPeer::sleep(int ms) { return add("sleep " + QByteArray::number(ms)); }
FakeManagementPeer &FakeManagementPeer::waitFile(const QString &path) { return add("waitfile " + path.toUtf8()); }
FakeManagementPeer &FakeManagementPeer::waitClose() { return add("waitclose"); }
FakeManagementPeer &FakeManagementPeer::exit(int code) { return add("exit " + QByteArray::number(code)); }
FakeManagementPeer &FakeManagementPeer::complete() { return add("complete"); }

void FakeManagementPeer::install() const
{
    QFile file(m_dir.filePath(QStringLiteral("script")));
    if (file.open(QIODevice::WriteOnly))
        file.write(m_script);
    qputenv("FAKE_PEER_DIR", QFile::encodeName(m_dir.path()));
}

QByteArray FakeManagementPeer::read(const QString &name) const
{
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FakeManagementPeer::arguments() const
{
    QStringList args = QString::fromUtf8(read(QStringLiteral("args"))).split(QLatin1Char('\n'));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

QByteArray FakeManagementPeer::config() const { return read(QStringLiteral("config")); }
QString FakeManagementPeer::configMode() const { return QString::fromLatin1(read(QStringLiteral("config.mode"))); }
QByteArray FakeManagementPeer::received() const { return read(QStringLiteral("received")); }
QString FakeManagementPeer::failure() const { return QString::fromUtf8(read(QStringLiteral("failure"))).trimmed(); }
bool FakeManagementPeer::started() const { return QFile::exists(m_dir.filePath(QStringLiteral("args"))); }
bool FakeManagementPeer::completed() const { return QFile::exists(m_dir.filePath(QStringLiteral("completed"))); }
qint64 FakeManagementPeer::pid() const { return read(QStringLiteral("pid")).toLongLong(); }

bool FakeManagementPeer::hasExited() const
{
    if (!started())
        return false;
    // A child not yet reaped by its parent stays as a zombie ("Z").
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
}
