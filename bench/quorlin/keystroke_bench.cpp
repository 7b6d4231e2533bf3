#include "serverbundle.h"

#include "countrydata.h"
#include "resources.h"
#include "serverview.h"
#include "settingsstore.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {
// Typing and deleting "uni" letter by letter, so narrow and full lists alternate.
const char *const kTyping[] = {"u", "un", "uni", "un", "u", ""};

// Args: server count, tab (0: GROUP, 1: ALL). One iteration is one keystroke, timed
// from the text change until the rebuilt tree has been laid out and painted.
void BM_SearchKeystroke(benchmark::State &state)
{
    BenchSettings settings;
    SettingsStore::setIPBundle(makeServerBundle(int(state.range(0))));
    SettingsStore::setActiveServerID(int(state.range(0)) / 2);

    ServerView view;
    view.show();
    // Showing the panel posts its refresh from the backend; there is none here, and
    // a keystroke never fetches, so that refresh is dropped and the tab button draws.
    QCoreApplication::removePostedEvents(&view, QEvent::MetaCall);
    view.findChild<QPushButton *>(state.range(1) == 1 ? "btnAll" : "btnGroup")->click();
    QApplication::processEvents();
    auto *search = view.findChild<QLineEdit *>("editSearch");
    auto *tree = view.findChild<QTreeWidget *>("treeWidget");
    state.SetLabel(state.range(1) == 1 ? "ALL" : "GROUP");

    size_t step = 0;
    for (auto _ : state) {
        search->setText(QString::fromLatin1(kTyping[step++ % std::size(kTyping)]));
        tree->viewport()->repaint();
        QApplication::processEvents();
    }
    // Every rebuild must have produced rows, or the figure means nothing.
    if (tree->topLevelItemCount() == 0)
        state.SkipWithError("empty tree");
}

BENCHMARK(BM_SearchKeystroke)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initCountryResources();
    initQuorlinResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
