#pragma once

#include <QStackedWidget>

// Creates a page without parent, names it and puts it on top of the stack's
// pages, so the order of the calls is the order of the indexes.
template <class Page>
Page *addPage(QStackedWidget *stack, const char *name)
{
    auto *page = new Page;
    page->setObjectName(QLatin1String(name));
    stack->addWidget(page);
    return page;
}
