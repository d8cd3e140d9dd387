#pragma once

// E-mail address lists: "Иванов, склад" <sklad@example.ru>, info@example.ru, ...
// Items are separated by commas (or semicolons); a display name may be quoted
// (and then hold commas and escaped quotes) or plain; a bare mailbox may carry its
// name in a trailing comment, "box@host (Name)". Group names ("Team: a, b;") are
// dropped. Broken lists never fail: a quote without its partner is dropped, an
// unclosed bracket or comment runs to the end of the text.

#include "platform/inet/MailAddress.h"

#include <QString>
#include <QStringList>

// Parses an address list; items without a mailbox and without a name are skipped.
QList<TkwMailAddress> ParseEMailAddressList(const QString &Text);
// One address in its text form (the display name quoted when it needs it).
QString EMailAddressText(const TkwMailAddress &Item);

// Clears the given lists and fills them with the parts of every address of Text.
// Addresses is required ("Не указан параметр Addresses в функции DecodeEMailAddresses").
void EMailAddressesDecode(const QString &Text, QStringList *Addresses, QStringList *Names = nullptr,
                          QStringList *Users = nullptr, QStringList *Domains = nullptr);
// The RecNumber-th (0-based) address; empty parts when there is no such address.
// A negative RecNumber is a list index error.
void EMailAddressDecode1(const QString &Text, QString &Name, QString &Address, QString &User,
                         QString &Domain, int RecNumber = 0);
void EMailAddressDecode(const QString &Text, QString &Name, QString &Address, int RecNumber = 0);
QString EMailAddressGetName(const QString &Text, int RecNumber = 0);
QString EMailAddressGetAddress(const QString &Text, int RecNumber = 0);
QString EMailAddressGetDomain(const QString &Text, int RecNumber = 0);
QString EMailAddressGetUser(const QString &Text, int RecNumber = 0);

QString EMailAddressEncode(const QString &Name, const QString &Address);
QString EMailAddressEncode1(const QString &Name, const QString &Domain, const QString &User);

// Appends the text form of every address of Text (the list is not cleared).
void EMailAddressesSplit(const QString &Text, QStringList &AddressList);
// Joins the addresses of the lines with ", ".
QString EMailAddressesMerge(const QStringList &AddressList);
