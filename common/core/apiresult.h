#pragma once

#include <QString>
#include <QVector>

// What a backend call returns: element 0 the outcome word, element 1 the message
// to show or the payload; never fewer than two elements.
using ApiResult = QVector<QString>;
