#pragma once

#include <QJsonArray>
#include <QString>

// Turns the stored server list into what one tab of the server panel shows:
// "ALL" and "FAVORITES" give server records, any other tab ("GROUP") gives
// country groups { group_name, servers, isExpanded }.
class ServerCatalogue
{
public:
    static QJsonArray arrange(const QString &tab, const QString &searchText);
};
