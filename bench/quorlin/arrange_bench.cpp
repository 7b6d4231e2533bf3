#include "serverbundle.h"

#include "servercatalogue.h"
#include "settingsstore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
const char *const kTabs[] = {"ALL", "FAVORITES", "GROUP"};

// Args: server count, tab index, search text (0: none, 1: "uni").
void BM_Arrange(benchmark::State &state)
{
    BenchSettings settings;
    const int count = int(state.range(0));
    SettingsStore::setIPBundle(makeServerBundle(count));
    for (int id = 1; id <= count; id += 10)
        SettingsStore::addFavourite(id);
    SettingsStore::setActiveServerID(count / 2);

    const QString tab = QString::fromLatin1(kTabs[state.range(1)]);
    const QString search = state.range(2) ? QStringLiteral("uni") : QString();
    state.SetLabel(QStringLiteral("%1 search=\"%2\"").arg(tab, search).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerCatalogue::arrange(tab, search));
}

BENCHMARK(BM_Arrange)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
