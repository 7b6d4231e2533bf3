#pragma once

#include <QStackedWidget>

// Creates a page, names it and puts it on top of the stack's pages, so the order
// of the calls is the order of the indexes. The page is built inside the stack: one
// moved into it afterwards has every one of its widgets restyled for the new parent.
template <class Page>
Page *addPage(QStackedWidget *stack, const char *name)
{
    auto *page = new Page(stack);
    page->setObjectName(QLatin1String(name));
    stack->addWidget(page);
    return page;
}
