#include "core/kwMailAddress.h"

#include "platform/rtl/Exception.h"

namespace {

// True when the quote at position i has its closing partner.
bool quoteCloses(const QString &s, qsizetype i)
{
    for (++i; i < s.size(); ++i) {
        if (s.at(i) == QLatin1Char('\\'))
            ++i;
        else if (s.at(i) == QLatin1Char('"'))
            return true;
    }
    return false;
}

// Reads a quoted string starting after the opening quote; returns the position
// after the closing quote (or the end).
qsizetype readQuoted(const QString &s, qsizetype i, QString &out)
{
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            out += s.at(i + 1);
            i += 2;
            continue;
        }
        ++i;
        if (c == QLatin1Char('"'))
            break;
        out += c;
    }
    return i;
}

// Reads a (possibly nested) comment starting after "("; returns the position after
// its closing bracket (or the end).
qsizetype readComment(const QString &s, qsizetype i, QString &out)
{
    int depth = 1;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            out += s.at(i + 1);
            i += 2;
            continue;
        }
        ++i;
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            break;
        out += c;
    }
    return i;
}

QString collapseBlanks(const QString &s)
{
    return s.simplified();
}

void splitMailbox(TkwMailAddress &a)
{
    const qsizetype at = a.Address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) {
        a.User = a.Address;
        a.Domain.clear();
    } else {
        a.User = a.Address.left(at);
        a.Domain = a.Address.mid(at + 1);
    }
}

// Parses one item (no top-level separators inside).
bool parseItem(const QString &s, TkwMailAddress &out)
{
    QString phrase, comment, angle;
    bool hasAngle = false;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('"')) {
            QString q;
            const qsizetype j = readQuoted(s, i + 1, q);
            // A quoted local part ("john doe"@example.com) is part of the mailbox
            // and keeps its quotes: without them it names another mailbox.
            if (!hasAngle && j < s.size() && s.at(j) == QLatin1Char('@') && s.at(j - 1) == QLatin1Char('"'))
                phrase += s.mid(i, j - i);
            else
                phrase += q;
            i = j;
        } else if (c == QLatin1Char('(')) {
            QString cm;
            i = readComment(s, i + 1, cm);
            if (!comment.isEmpty())
                comment += QLatin1Char(' ');
            comment += cm;
        } else if (c == QLatin1Char('<') && !hasAngle) {
            hasAngle = true;
            ++i;
            while (i < s.size() && s.at(i) != QLatin1Char('>')) {
                if (s.at(i) == QLatin1Char('"')) {
                    QString q;
                    const qsizetype j = readQuoted(s, i + 1, q);
                    angle += s.mid(i, j - i);
                    i = j;
                } else {
                    angle += s.at(i++);
                }
            }
            ++i; // past '>'
        } else if (c == QLatin1Char(':') && !hasAngle) {
            phrase.clear(); // a group name
            ++i;
        } else if (c == QLatin1Char('\\') && i + 1 < s.size()) {
            phrase += s.at(i + 1);
            i += 2;
        } else {
            if (!hasAngle)
                phrase += c;
            ++i;
        }
    }
    if (hasAngle) {
        out.Name = collapseBlanks(phrase);
        if (out.Name.isEmpty())
            out.Name = collapseBlanks(comment);
        out.Address = angle.trimmed();
        // Old source routes "<@relay:box@host>" keep only the mailbox.
        if (out.Address.startsWith(QLatin1Char('@'))) {
            const qsizetype colon = out.Address.indexOf(QLatin1Char(':'));
            out.Address = colon >= 0 ? out.Address.mid(colon + 1) : QString();
        }
    } else {
        // Blanks are dropped, except inside a quoted local part.
        QString box;
        bool quoted = false;
        for (qsizetype k = 0; k < phrase.size(); ++k) {
            const QChar c = phrase.at(k);
            if (quoted && c == QLatin1Char('\\') && k + 1 < phrase.size()) {
                box += c;
                box += phrase.at(++k);
                continue;
            }
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            if (quoted || !(c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                            c == QLatin1Char('\n')))
                box += c;
        }
        out.Address = box;
        out.Name = collapseBlanks(comment);
    }
    splitMailbox(out);
    return !out.Address.isEmpty() || !out.Name.isEmpty();
}

bool needsQuotes(const QString &name)
{
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    for (QChar c : name)
        if (specials.contains(c))
            return true;
    return name != name.trimmed();
}

QList<TkwMailAddress> parseChecked(const QString &text, int recNumber)
{
    if (recNumber < 0)
        throw kw::Exception(QStringLiteral("Индекс списка вне границ (%1)").arg(recNumber));
    return ParseEMailAddressList(text);
}

TkwMailAddress itemAt(const QString &text, int recNumber)
{
    const QList<TkwMailAddress> all = parseChecked(text, recNumber);
    return recNumber < all.size() ? all[recNumber] : TkwMailAddress{};
}

} // namespace

QList<TkwMailAddress> ParseEMailAddressList(const QString &Text)
{
    QList<TkwMailAddress> result;
    QString item;
    auto flush = [&] {
        TkwMailAddress a;
        if (parseItem(item, a))
            result.append(a);
        item.clear();
    };
    qsizetype i = 0;
    bool inAngle = false;
    while (i < Text.size()) {
        const QChar c = Text.at(i);
        if (c == QLatin1Char('"') && !quoteCloses(Text, i)) {
            ++i; // a stray quote is dropped
            continue;
        }
        if (c == QLatin1Char('"')) {
            QString dummy;
            const qsizetype j = readQuoted(Text, i + 1, dummy);
            item += Text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('(') && !inAngle) {
            QString dummy;
            const qsizetype j = readComment(Text, i + 1, dummy);
            item += Text.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < Text.size()) {
            item += Text.mid(i, 2);
            i += 2;
            continue;
        }
        if (c == QLatin1Char('<'))
            inAngle = true;
        else if (c == QLatin1Char('>'))
            inAngle = false;
        if (!inAngle && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            flush();
            ++i;
            continue;
        }
        item += c;
        ++i;
    }
    flush();
    return result;
}

QString EMailAddressText(const TkwMailAddress &Item)
{
    if (Item.Name.isEmpty())
        return Item.Address;
    QString name = Item.Name;
    if (needsQuotes(name)) {
        name.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        name.replace(QLatin1Char('"'), QLatin1String("\\\""));
        name = QLatin1Char('"') + name + QLatin1Char('"');
    }
    return name + QStringLiteral(" <") + Item.Address + QLatin1Char('>');
}

void EMailAddressesDecode(const QString &Text, QStringList *Addresses, QStringList *Names, QStringList *Users,
                          QStringList *Domains)
{
    if (!Addresses)
        throw kw::Exception(QStringLiteral("Не указан параметр Addresses в функции DecodeEMailAddresses"));
    for (QStringList *l : {Addresses, Names, Users, Domains})
        if (l)
            l->clear();
    for (const TkwMailAddress &a : ParseEMailAddressList(Text)) {
        Addresses->append(a.Address);
        if (Names)
            Names->append(a.Name);
        if (Users)
            Users->append(a.User);
        if (Domains)
            Domains->append(a.Domain);
    }
}

void EMailAddressDecode1(const QString &Text, QString &Name, QString &Address, QString &User, QString &Domain,
                         int RecNumber)
{
    const TkwMailAddress a = itemAt(Text, RecNumber);
    Name = a.Name;
    Address = a.Address;
    User = a.User;
    Domain = a.Domain;
}

void EMailAddressDecode(const QString &Text, QString &Name, QString &Address, int RecNumber)
{
    const TkwMailAddress a = itemAt(Text, RecNumber);
    Name = a.Name;
    Address = a.Address;
}

QString EMailAddressGetName(const QString &Text, int RecNumber) { return itemAt(Text, RecNumber).Name; }
QString EMailAddressGetAddress(const QString &Text, int RecNumber) { return itemAt(Text, RecNumber).Address; }
QString EMailAddressGetDomain(const QString &Text, int RecNumber) { return itemAt(Text, RecNumber).Domain; }
QString EMailAddressGetUser(const QString &Text, int RecNumber) { return itemAt(Text, RecNumber).User; }

QString EMailAddressEncode(const QString &Name, const QString &Address)
{
    TkwMailAddress a;
    a.Name = Name.trimmed();
    a.Address = Address.trimmed();
    return EMailAddressText(a);
}

QString EMailAddressEncode1(const QString &Name, const QString &Domain, const QString &User)
{
    const QString d = Domain.trimmed();
    return EMailAddressEncode(Name, d.isEmpty() ? User : User.trimmed() + QLatin1Char('@') + d);
}

void EMailAddressesSplit(const QString &Text, QStringList &AddressList)
{
    for (const TkwMailAddress &a : ParseEMailAddressList(Text))
        AddressList.append(EMailAddressText(a));
}

QString EMailAddressesMerge(const QStringList &AddressList)
{
    QStringList parts;
    for (const QString &line : AddressList)
        for (const TkwMailAddress &a : ParseEMailAddressList(line))
            parts.append(EMailAddressText(a));
    return parts.join(QStringLiteral(", "));
}
