/*
 * Tests the settings panel: its four sections and their rows, account values from the store or
 * from a refresh, opening and closing a section, logout, and which link rows may open a link.
 * QDesktopServices hands links with the listed schemes to a LinkCatcher instead of the desktop, so
 * a test can see exactly which links were opened, and in what order. init starts a fresh backend
 * and clears the caught links, and cleanup deletes the view and the backend. open shows the panel
 * and waits until its four sections exist; sections and detail rows are then read by index.
 */
#include "pagetesthelpers.h"
#include "quorlinbackend.h"

#include "resources.h"
#include "settingsstore.h"
#include "settingsview.h"
#include "treeitemview.h"
#include "treesettingsview.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

// Stands in for the desktop's browser: records every link handed to it.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    // Cleared before every test.
    QStringList opened;
public slots:
    // Called by name through setUrlHandler, with the URL that would have been opened.
    void open(const QUrl &url) { opened << url.toString(); }
};

namespace {
// Every scheme the link tests use, including the ones that must not open, so no link reaches the
// desktop.
const char *const kSchemes[] = {"http", "https", "file", "ftp", "javascript", "tg", "whatsapp"};
const QString kArrowOpen = ":/img/images/icon_arrow_down.png";
const QString kArrowClosed = ":/img/images/icon_arrow_up.png";
} // namespace

class SettingsViewTest : public QObject
{
    Q_OBJECT

    QuorlinBackend *backend = nullptr;
    SettingsView *view = nullptr;
    QTreeWidget *tree = nullptr;
    LinkCatcher links;

    void open()
    {
        view = new SettingsView;
        tree = view->findChild<QTreeWidget *>("treeWidget");
        view->show();
        QTRY_COMPARE(tree->topLevelItemCount(), 4);
    }

    // Sections in order: 0 Account, 1 Active device, 2 About, 3 Logout.
    QTreeWidgetItem *section(int number) { return tree->topLevelItem(number); }

    TreeItemView *detail(int sectionNumber, int row)
    {
        // Detail rows carry a TreeItemView, whose lblThree shows the value.
        return qobject_cast<TreeItemView *>(tree->itemWidget(section(sectionNumber)->child(row), 0));
    }

    QString value(int sectionNumber, int row)
    {
        return detail(sectionNumber, row)->findChild<QLabel *>("lblThree")->text();
    }

private slots:
    void initTestCase()
    {
        initQuorlinResources();
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &links, "open");
    }

    void init()
    {
        backend = new QuorlinBackend;
        QVERIFY(backend->start());
        links.opened.clear();
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete backend;
        backend = nullptr;
    }

    void accountValuesAfterAFailedRefresh()
    {
        // The process runs at UTC (see the test's environment).
        SettingsStore::setUsername("alice");
        SettingsStore::setDuration("30 days");
        SettingsStore::setUserStatus("active");
        SettingsStore::setActiveDeviceCount(2);
        SettingsStore::setMaxDeviceCount(3);
        // A 500 reply with a body that is not JSON makes the refresh fail, so the panel keeps the
        // stored values.
        backend->service.setReply("POST", "/accounts/info", FakeHttpReply::raw("not json", 500));
        open();
        QCOMPARE(backend->requestsTo("POST", "/accounts/info"), 1);
        QCOMPARE(value(0, 0), QString("alice"));
        QCOMPARE(value(0, 1), QString("30 days"));
        // No expiry was stored, so the date reads as 0 seconds, the epoch, shown as
        // day/month/year.
        QCOMPARE(value(0, 2), QString("01/01/1970"));
        QCOMPARE(value(0, 3), QString("active"));
        // Shown as active devices over the maximum.
        QCOMPARE(value(1, 0), QString("2/3"));
        // The spinner is hidden once the failed refresh ends.
        QVERIFY(view->findChild<QLabel *>("lblSpinner")->isHidden());
    }

    void refreshedAccountValues()
    {
        backend->service.setReply("POST", "/accounts/info",
                                  FakeHttpReply::json({{"status", "success"},
                                                       {"message", ""},
                                                       {"data", QJsonObject{{"username", "bob"},
                                                                            {"status", "expired"},
                                                                            {"expiration_date", 1900000000},
                                                                            {"max_device", 5},
                                                                            {"active_connection", 1}}}}));
        open();
        QCOMPARE(value(0, 0), QString("bob"));
        // 1900000000 seconds after the epoch is 17 March 2030 at UTC.
        QCOMPARE(value(0, 2), QString("17/03/2030"));
        QCOMPARE(value(0, 3), QString("expired"));
        // Built from active_connection 1 over max_device 5.
        QCOMPARE(value(1, 0), QString("1/5"));
    }

    void sectionsAndTheirRows()
    {
        open();
        const QStringList titles = {"Account", "Active device", "About", "Logout"};
        // Child rows per section; Logout has none.
        const int rows[] = {4, 1, 3, 0};
        for (int s = 0; s < 4; ++s) {
            auto *header = qobject_cast<TreeSettingsView *>(tree->itemWidget(section(s), 0));
            QVERIFY(header);
            QCOMPARE(header->section(), s);
            QCOMPARE(header->findChild<QLabel *>("lblTitle")->text(), titles[s]);
            // Only Logout, which has no rows, shows no arrow.
            QCOMPARE(header->findChild<QLabel *>("lblArrow")->isHidden(), s == 3);
            QCOMPARE(section(s)->childCount(), rows[s]);
            QVERIFY(!section(s)->isExpanded());
        }
        // The WhatsApp row shows its name in lblTwo and hides lblOne, while account rows hide
        // lblTwo.
        QCOMPARE(detail(2, 1)->findChild<QLabel *>("lblTwo")->text(), QString("WhatsApp"));
        QVERIFY(detail(2, 1)->findChild<QLabel *>("lblOne")->isHidden());
        QVERIFY(detail(0, 0)->findChild<QLabel *>("lblTwo")->isHidden());
    }

    void accountOpensAndCloses()
    {
        open();
        QLabel *arrow = tree->itemWidget(section(0), 0)->findChild<QLabel *>("lblArrow");
        clickRow(tree, section(0));
        QVERIFY(section(0)->isExpanded());
        QVERIFY(showsPicture(arrow, kArrowOpen));
        // All four account rows are visible once the section is open.
        for (int row = 0; row < 4; ++row)
            QVERIFY(tree->itemWidget(section(0)->child(row), 0)->isVisible());
        // A detail row of the account does nothing but log.
        QTest::ignoreMessage(QtDebugMsg, "Row Clicked");
        clickRow(tree, section(0)->child(1));
        QVERIFY(section(0)->isExpanded());
        QVERIFY(links.opened.isEmpty());
        clickRow(tree, section(0));
        QVERIFY(!section(0)->isExpanded());
        QVERIFY(showsPicture(arrow, kArrowClosed));
    }

    void logoutAsksOnce()
    {
        open();
        QSignalSpy logout(view, &SettingsView::openLoginPage);
        // Logout acts on the header click: it emits one signal, and the section does not open.
        clickRow(tree, section(3));
        QCOMPARE(logout.count(), 1);
        QVERIFY(!section(3)->isExpanded());
        QVERIFY(links.opened.isEmpty());
    }

    void linkRowsOpenOnlyWebLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/support" << true;
        QTest::newRow("http") << "http://example.com" << true;
        // A scheme in upper case still counts as https.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/a" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("app scheme") << "tg://resolve?domain=x" << false;
        QTest::newRow("no scheme") << "example.com" << false;
        QTest::newRow("never stored") << "" << false;
    }

    void linkRowsOpenOnlyWebLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        // The fragment tags each link, so the order site, WhatsApp, Telegram can be checked.
        SettingsStore::setWebsiteURL(link + "#site");
        SettingsStore::setWhatsAppURL(link + "#whatsapp");
        SettingsStore::setTelegramURL(link + "#telegram");
        // The never-stored case writes empty text instead of a bare fragment.
        if (link.isEmpty()) {
            SettingsStore::setWebsiteURL("");
            SettingsStore::setWhatsAppURL("");
            SettingsStore::setTelegramURL("");
        }
        open();
        // About must be open before its rows can be clicked.
        clickRow(tree, section(2));
        for (int row = 0; row < 3; ++row)
            clickRow(tree, section(2)->child(row));
        if (opens) {
            QCOMPARE(links.opened.size(), 3);
            QVERIFY(links.opened.at(0).endsWith("#site"));
            QVERIFY(links.opened.at(1).endsWith("#whatsapp"));
            QVERIFY(links.opened.at(2).endsWith("#telegram"));
        } else {
            QCOMPARE(links.opened, QStringList());
        }
    }
};

QTEST_MAIN(SettingsViewTest)
#include "tst_settingsview.moc"
