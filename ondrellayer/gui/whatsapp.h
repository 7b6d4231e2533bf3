#pragma once

#include <QString>

// "https://wa.me/" and the digits of the first number of a list separated by
// commas, semicolons or line breaks; empty when the list holds no number.
QString whatsAppChatLink(const QString &numbers);
