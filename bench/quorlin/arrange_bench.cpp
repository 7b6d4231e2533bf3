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
    // Favourites first: every write rewrites the whole settings file.
    for (int id = 1; id <= count; id += 10)
        SettingsStore::addFavourite(id);
    SettingsStore::setIPBundle(makeServerBundle(count));
    SettingsStore::setActiveServerID(count / 2);

    const QString tab = QString::fromLatin1(kTabs[state.range(1)]);
    const QString search = state.range(2) ? QStringLiteral("uni") : QString();
    state.SetLabel(QStringLiteral("%1 search=\"%2\"").arg(tab, search).toStdString());
    // Steady state of a typing user: the stored list was already read once.
    ServerCatalogue::arrange(tab, search);
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerCatalogue::arrange(tab, search));
}

BENCHMARK(BM_Arrange)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// The first call after the stored list changed (login, refresh on show).
void BM_ArrangeAfterListChange(benchmark::State &state)
{
    BenchSettings settings;
    const QString lists[] = {makeServerBundle(int(state.range(0))), makeServerBundle(int(state.range(0)) + 1)};
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SettingsStore::setIPBundle(lists[turn++ % 2]);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ServerCatalogue::arrange(QStringLiteral("GROUP"), QString()));
    }
}

BENCHMARK(BM_ArrangeAfterListChange)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor under every arrange call: reading the stored list from the settings.
void BM_ReadStoredList(benchmark::State &state)
{
    BenchSettings settings;
    SettingsStore::setIPBundle(makeServerBundle(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsStore::getIPBundle());
}

BENCHMARK(BM_ReadStoredList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
