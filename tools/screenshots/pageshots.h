#pragma once

#include <QString>
#include <QVector>

#include <functional>

class QWidget;

// Renders pages to PNG files without showing them (no show event runs, so no
// page starts a network call). Each program's screenshot tool lists its pages.
struct PageShot
{
    QString file;                    // e.g. "quorlin-login.png"
    std::function<QWidget *()> make; // builds the page; the renderer deletes it
};

// Renders every page into outputDir at the given scale (2 gives sharp pictures
// on high-density screens). Settings go to a throw-away folder first, so the
// user's own are never read or written; seed fills them before the pages are built.
// Returns the process exit code.
int renderPages(int argc, char *argv[], const QVector<PageShot> &pages,
                const std::function<void()> &seed = {});
