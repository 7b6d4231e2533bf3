// A stand-in systemd-resolved on the bus in DBUS_SYSTEM_BUS_ADDRESS (a private
// bus of the test): takes org.freedesktop.resolve1, notes every call of its
// manager's link methods in <folder>/resolved.calls, one line a call, in
// resolvectl's words ("dns 3 10.8.0.1", "domain 3 ~. corp.test",
// "revert 3"). A file <folder>/refuse-<word> makes those calls fail;
// <folder>/hang-<word> holds the next one's answer for 5 s (and is removed).
// Prints READY once it has the name.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>

namespace {

class Manager : public QDBusVirtualObject
{
public:
    explicit Manager(const QString &folder) : m_folder(folder) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.resolve1.Manager"))
            return false;
        const QVariantList arguments = message.arguments();
        QString word;
        QStringList line;
        if (message.member() == QLatin1String("SetLinkDNS") && arguments.size() == 2) {
            word = QStringLiteral("dns");
            line << QString::number(arguments.at(0).toInt());
            const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                int family = 0;
                QByteArray address;
                list.beginStructure();
                list >> family >> address;
                list.endStructure();
                char text[INET6_ADDRSTRLEN] = {};
                line << QString::fromLatin1(::inet_ntop(family, address.constData(), text, sizeof text) ? text : "?");
            }
            list.endArray();
        } else if (message.member() == QLatin1String("SetLinkDomains") && arguments.size() == 2) {
            word = QStringLiteral("domain");
            line << QString::number(arguments.at(0).toInt());
            const QDBusArgument list = arguments.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString domain;
                bool routeOnly = false;
                list.beginStructure();
                list >> domain >> routeOnly;
                list.endStructure();
                line << (routeOnly ? QStringLiteral("~") : QString()) + domain;
            }
            list.endArray();
        } else if (message.member() == QLatin1String("RevertLink") && arguments.size() == 1) {
            word = QStringLiteral("revert");
            line << QString::number(arguments.at(0).toInt());
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        QFile calls(QDir(m_folder).filePath(QStringLiteral("resolved.calls")));
        if (calls.open(QIODevice::Append))
            calls.write((word + QLatin1Char(' ') + line.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
        calls.close();
        const QDBusMessage reply = QFile::exists(QDir(m_folder).filePath(QStringLiteral("refuse-") + word))
                                       ? message.createErrorReply(QDBusError::Failed, QStringLiteral("refused"))
                                       : message.createReply();
        if (QFile::remove(QDir(m_folder).filePath(QStringLiteral("hang-") + word))) {
            QDBusConnection later = connection;
            QTimer::singleShot(5000, [later, reply]() mutable { later.send(reply); });
            return true;
        }
        connection.send(reply);
        return true;
    }

private:
    QString m_folder;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager(QString::fromLocal8Bit(argv[1]));
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/resolve1"), &manager) ||
        !bus.registerService(QStringLiteral("org.freedesktop.resolve1"))) {
        std::fprintf(stderr, "fakeresolved: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
