/*
 * Exercises the server panel against a fake backend: the list refresh on show, the three tabs,
 * search, choosing a server by clicking its row, opening and closing groups, the favourite star,
 * the pictures on each row, and row widgets that appear only when rows come into view. init starts
 * a new backend for each test. cleanup deletes the view and the backend and clears both pointers,
 * so no test sees another test's panel. open stores a list, serves the same list, shows the panel
 * and waits for the one list request that showing causes, then clicks a tab if one is given. Rows
 * are read through their item widgets: TreeChildView for a server and TreeParentView for a group.
 */
#include "pagetesthelpers.h"
#include "quorlinbackend.h"

#include "countrydata.h"
#include "resources.h"
#include "serverview.h"
#include "settingsstore.h"
#include "treechildview.h"
#include "treeparentview.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Resource paths of the pictures the rows show; checks compare a label's picture against one of
// these.
const QString kSelected = ":/img/images/icon_radio_selected.png";
const QString kUnselected = ":/img/images/icon_radio_unselected.png";
const QString kArrowOpen = ":/img/images/icon_arrow_down.png";
const QString kArrowClosed = ":/img/images/icon_arrow_up.png";
const QString kStarFilled = ":/img/images/icon_favourite_fill.png";
const QString kStarEmpty = ":/img/images/icon_favourite_outline.png";
// Tab buttons are told apart only by these exact style sheets.
const QString kTabSelected = "QPushButton{background:#5C5C5C;border-radius: 5px;color:#FFFFFF;}";
const QString kTabUnselected = "QPushButton{background:transparent;border-radius: 5px;color:#5C5C5C;}";

// Two countries with two servers each, plus one record whose country code is not a number, used
// for the missing flag.
const QJsonArray kServers = {
    serverRecord(1, "Berlin", "Germany", "276"),
    serverRecord(2, "Paris", "France", "250"),
    serverRecord(3, "Munich", "Germany", "276"),
    serverRecord(4, "Lyon", "France", "250"),
    serverRecord(5, "Atlantis", "Nowhere", "not a number"),
};

QLabel *label(QWidget *row, const char *name)
{
    return row->findChild<QLabel *>(name);
}

// Returns an empty name for a row that has no widget yet.
QString rowName(QTreeWidget *tree, QTreeWidgetItem *item)
{
    QWidget *w = tree->itemWidget(item, 0);
    if (auto *child = qobject_cast<TreeChildView *>(w))
        return label(child, "lblChildName")->text();
    if (auto *group = qobject_cast<TreeParentView *>(w))
        return label(group, "lblParentName")->text();
    return QString();
}

// Top-level rows as the user sees them: names, "+" after an open group.
QStringList topRows(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        // An expanded row gets "+" after its name, for example "Germany+".
        out << rowName(tree, item) + (item->isExpanded() ? "+" : "");
    }
    return out;
}

QTreeWidgetItem *rowNamed(QTreeWidget *tree, const QString &name)
{
    // Server rows, marked by the value 1 under UserRole+1, are matched by the name in their
    // record, which also finds rows whose widget does not exist yet. Other rows are matched by
    // their shown label.
    for (QTreeWidgetItem *item : allRows(tree)) {
        if (item->data(0, Qt::UserRole + 1).toInt() == 1
            && item->data(0, Qt::UserRole + 2).toJsonObject().value("name").toString() == name)
            return item;
        if (rowName(tree, item) == name)
            return item;
    }
    return nullptr;
}

bool anyMessageBox()
{
    // Only visible message boxes count.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            return true;
    }
    return false;
}
} // namespace

class ServerViewTest : public QObject
{
    Q_OBJECT

    QuorlinBackend *backend = nullptr;
    ServerView *view = nullptr;
    QTreeWidget *tree = nullptr;

    // Shows the panel over the given stored list; the backend answers the refresh
    // on show with the same list.
    void open(const QJsonArray &servers, const char *tab = nullptr)
    {
        // The stored list and the served list are the same, so the refresh on show leaves the rows
        // as stored.
        SettingsStore::setIPBundle(bundleText(servers));
        backend->serveServerList("success", "", servers);
        view = new ServerView;
        tree = view->findChild<QTreeWidget *>("treeWidget");
        // Counted before showing, so the wait below sees exactly the request that show triggers.
        const int before = backend->requestsTo("GET", "/servers/list");
        view->show();
        QTRY_COMPARE(backend->requestsTo("GET", "/servers/list"), before + 1);
        // Lets the view handle the reply before the rows are read.
        QCoreApplication::processEvents();
        if (tab)
            view->findChild<QPushButton *>(tab)->click();
    }

private slots:
    void initTestCase()
    {
        initQuorlinResources();
        initCountryResources();
        // Picture checks below mean something only if the pictures differ.
        QVERIFY(QImage(kSelected) != QImage(kUnselected));
        QVERIFY(QImage(kArrowOpen) != QImage(kArrowClosed));
        QVERIFY(QImage(kStarFilled) != QImage(kStarEmpty));
    }

    void init()
    {
        backend = new QuorlinBackend;
        QVERIFY(backend->start());
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete backend;
        backend = nullptr;
    }

    void firstShowWithoutListOrNetwork()
    {
        // With the fake service stopped, refresh requests get no answer.
        backend->service.stop(); // nothing answers any more
        view = new ServerView;
        tree = view->findChild<QTreeWidget *>("treeWidget");
        view->show();
        // Nothing is expected to change, so the test waits a fixed time instead of polling.
        QTest::qWait(300);
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(!anyMessageBox());
        // The group tab is selected when no other tab has been chosen.
        QCOMPARE(view->findChild<QPushButton *>("btnGroup")->styleSheet(), kTabSelected);
        QCOMPARE(view->findChild<QPushButton *>("btnAll")->styleSheet(), kTabUnselected);
    }

    void showDrawsTheFreshList()
    {
        // A stale list is stored first. Only the served list has France, Germany and Nowhere, so
        // these rows prove the fresh list was drawn.
        SettingsStore::setIPBundle(bundleText({serverRecord(9, "Old", "Old", "1")}));
        backend->serveServerList("success", "", kServers);
        view = new ServerView;
        tree = view->findChild<QTreeWidget *>("treeWidget");
        view->show();
        QTRY_COMPARE(topRows(tree), QStringList({"France", "Germany", "Nowhere"}));
    }

    void tabsAndTheirButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("favourites");
        QTest::addColumn<QStringList>("rows");
        // The All tab lists servers by name, whatever their ids.
        QTest::newRow("all") << "btnAll" << "" << QStringList({"Atlantis", "Berlin", "Lyon", "Munich", "Paris"});
        // Ids 4 and 1 are Lyon and Berlin.
        QTest::newRow("favourites") << "btnFav" << ",4,1" << QStringList({"Berlin", "Lyon"});
        QTest::newRow("no favourites") << "btnFav" << "" << QStringList();
        QTest::newRow("groups") << "btnGroup" << "" << QStringList({"France", "Germany", "Nowhere"});
    }

    void tabsAndTheirButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, favourites);
        QFETCH(QStringList, rows);
        for (const QString &id : favourites.split(",", Qt::SkipEmptyParts))
            SettingsStore::addFavourite(id.toInt());
        open(kServers, qPrintable(button));
        QCOMPARE(topRows(tree), rows);
        for (const char *name : {"btnGroup", "btnFav", "btnAll"}) {
            // Exactly the clicked tab has the selected style.
            QCOMPARE(view->findChild<QPushButton *>(name)->styleSheet(),
                     name == button ? kTabSelected : kTabUnselected);
        }
    }

    void searchRebuildsOnEveryCharacter()
    {
        open(kServers, "btnAll");
        auto *search = view->findChild<QLineEdit *>("editSearch");
        search->setFocus();
        QStringList seen;
        // Connected to the field itself, so each entry is the list as it stands after one
        // character is typed.
        connect(search, &QLineEdit::textChanged, this, [&] { seen << topRows(tree).join(","); });
        QTest::keyClicks(search, "LY");
        // After "L" the servers with an l in their name or group remain (Atlantis, Berlin, Lyon);
        // after "LY" only Lyon remains.
        QCOMPARE(seen, QStringList({"Atlantis,Berlin,Lyon", "Lyon"}));
        search->clear();
        // Clearing the field brings back the full list.
        QCOMPARE(topRows(tree), QStringList({"Atlantis", "Berlin", "Lyon", "Munich", "Paris"}));
    }

    void rowClickChoosesTheServer()
    {
        SettingsStore::setActiveServerID(1);
        open(kServers, "btnAll");
        QSignalSpy chosen(view, &ServerView::connectVPNFromServerPage);
        // Munich is server 3.
        clickRow(tree, rowNamed(tree, "Munich"));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(SettingsStore::getActiveServerID(), 3);
        // Every other row must show the unselected radio picture.
        for (QTreeWidgetItem *item : allRows(tree)) {
            const QString name = rowName(tree, item);
            QVERIFY2(showsPicture(label(tree->itemWidget(item, 0), "lblSelectButton"),
                                  name == "Munich" ? kSelected : kUnselected),
                     qPrintable(name));
        }
    }

    void rowClickInsideAGroupLeavesOnlyThatGroupOpen()
    {
        SettingsStore::setActiveServerID(1);
        open(kServers);
        // The active server 1 is Berlin, so Germany starts open.
        QCOMPARE(topRows(tree), QStringList({"France", "Germany+", "Nowhere"}));
        // Opening France by hand leaves Germany open.
        clickRow(tree, rowNamed(tree, "France"));
        QCOMPARE(topRows(tree), QStringList({"France+", "Germany+", "Nowhere"}));
        QSignalSpy chosen(view, &ServerView::connectVPNFromServerPage);
        // Choosing Lyon, server 4, leaves only its group, France, open and closes Germany.
        clickRow(tree, rowNamed(tree, "Lyon"));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(SettingsStore::getActiveServerID(), 4);
        QCOMPARE(topRows(tree), QStringList({"France+", "Germany", "Nowhere"}));
        QVERIFY(showsPicture(label(tree->itemWidget(rowNamed(tree, "France"), 0), "lblParentArrow"), kArrowOpen));
        QVERIFY(showsPicture(label(tree->itemWidget(rowNamed(tree, "Germany"), 0), "lblParentArrow"), kArrowClosed));
    }

    void groupRowOpensAndCloses()
    {
        open(kServers);
        QSignalSpy chosen(view, &ServerView::connectVPNFromServerPage);
        QTreeWidgetItem *germany = rowNamed(tree, "Germany");
        QVERIFY(!germany->isExpanded());
        // The click must log this line; QTest also fails the test if the expected message never
        // comes.
        QTest::ignoreMessage(QtDebugMsg, "Section Clicked");
        clickRow(tree, germany);
        QVERIFY(germany->isExpanded());
        QVERIFY(showsPicture(label(tree->itemWidget(germany, 0), "lblParentArrow"), kArrowOpen));
        // The rows that came into view have their widgets now.
        QVERIFY(tree->itemWidget(germany->child(0), 0));
        clickRow(tree, germany);
        QVERIFY(!germany->isExpanded());
        QVERIFY(showsPicture(label(tree->itemWidget(germany, 0), "lblParentArrow"), kArrowClosed));
        QCOMPARE(chosen.count(), 0);
    }

    void starTogglesTheFavouriteOnly()
    {
        SettingsStore::setActiveServerID(1);
        open(kServers, "btnAll");
        QSignalSpy chosen(view, &ServerView::connectVPNFromServerPage);
        // Paris is server 2.
        auto *row = qobject_cast<TreeChildView *>(tree->itemWidget(rowNamed(tree, "Paris"), 0));
        QVERIFY(row);
        // The row reports each star click through this signal.
        QSignalSpy toggled(row, &TreeChildView::refreshServerList);
        QLabel *star = label(row, "lblFavButton");
        QVERIFY(showsPicture(star, kStarEmpty));

        QTest::mouseClick(star, Qt::LeftButton);
        QVERIFY(SettingsStore::isFavourite(2));
        QVERIFY(showsPicture(star, kStarFilled));
        QTest::mouseClick(star, Qt::LeftButton);
        QVERIFY(!SettingsStore::isFavourite(2));
        // Removing the last favourite leaves an empty list, not a separator.
        QCOMPARE(SettingsStore::getFavList(), QString());
        QVERIFY(showsPicture(star, kStarEmpty));

        QCOMPARE(toggled.count(), 2);
        QCOMPARE(chosen.count(), 0);
        // The star neither chooses nor connects, so the active server is still Berlin.
        QCOMPARE(SettingsStore::getActiveServerID(), 1);
        QVERIFY(showsPicture(label(row, "lblSelectButton"), kUnselected));
    }

    void serverRowPictures()
    {
        SettingsStore::addFavourite(1);
        SettingsStore::setActiveServerID(1);
        open(kServers, "btnAll");
        QWidget *berlin = tree->itemWidget(rowNamed(tree, "Berlin"), 0);
        // The flag comes from the numeric code 276.
        QVERIFY(showsPicture(label(berlin, "lblFlag"), flagPath(276)));
        QVERIFY(showsPicture(label(berlin, "lblFavButton"), kStarFilled));
        QVERIFY(showsPicture(label(berlin, "lblSelectButton"), kSelected));
        // A code that is not a number has no flag.
        QVERIFY(showsNoPicture(label(tree->itemWidget(rowNamed(tree, "Atlantis"), 0), "lblFlag")));
    }

    // Only rows that can be seen carry widgets; scrolling brings the rest.
    void longListsMakeWidgetsAsRowsComeIntoView()
    {
        QJsonArray many;
        // Names are zero-padded, "City 001" to "City 200", so name order matches id order and row
        // 199 is server 200.
        for (int i = 1; i <= 200; ++i)
            many.append(serverRecord(i, QStringLiteral("City %1").arg(i, 3, 10, QLatin1Char('0')), "Land", "276"));
        open(many, "btnAll");
        QTreeWidgetItem *last = tree->topLevelItem(199);
        QVERIFY(tree->itemWidget(tree->topLevelItem(0), 0));
        // Row 199 lies out of view, so it has no widget yet.
        QVERIFY(!tree->itemWidget(last, 0));
        QSignalSpy chosen(view, &ServerView::connectVPNFromServerPage);
        // Clicking a row that had no widget still chooses its server.
        clickRow(tree, last);
        QCOMPARE(SettingsStore::getActiveServerID(), 200);
        QCOMPARE(chosen.count(), 1);
    }
};

QTEST_MAIN(ServerViewTest)
#include "tst_serverview.moc"
