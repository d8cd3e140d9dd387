/*
 * Turns the number of a rejected-series kind into the Russian texts shown for it, the filter
 * expression over ISBADSERIA and the summary of a document. The functions keep no state, so each
 * result depends on the arguments alone. The kind numbers tie them together: a new or renumbered
 * kind has to be carried through both switches, the filter loop and the summary.
 */
#include "documents/BadSeriaKindsUnit.h"

#include <QStringList>

QString BadSeriaKindText(int Kind)
{
    // A number outside 0..6 gives an empty text instead of failing.
    switch (Kind) {
    case 0: return QStringLiteral("Не найдено ничего в браке");
    case 1: return QStringLiteral("Эта серия найдена в браке у данного производителя");
    case 2: return QStringLiteral("Эта серия найдена в браке у одного из производителей");
    case 3: return QStringLiteral("Похожая серия найдена в браке у данного производителя");
    case 4: return QStringLiteral("Похожая серия найдена в браке у одного из производителей");
    case 5: return QStringLiteral("Все серии у данного производителя найдены в браке");
    case 6: return QStringLiteral("Эта серия с похожим наименованием товара найдена в браке");
    default: return QString();
    }
}

QString BadSeriaKindFilterCaption(int Kind)
{
    switch (Kind) {
    case 1: return QStringLiteral("Найдены забракованные");
    case 2: return QStringLiteral("Найдены у других производителей");
    case 3: return QStringLiteral("Найдены похожие");
    case 4: return QStringLiteral("Найдены похожие у других производителей");
    case 5: return QStringLiteral("Все серии данного производителя в браке");
    case 6: return QStringLiteral("Серия с похожим наименованием товара в браке");
    default: return QString();
    }
}

QString BadSeriaKindFilter(bool FilterAll, const std::array<bool, BadSeriaKindCount> &Kinds)
{
    if (FilterAll)
        return QStringLiteral("ISBADSERIA > 0");
    QStringList parts;
    // Kinds starts at index 0 and the kinds at 1, so slot k - 1 holds kind k: slots 1 and 3
    // checked give "ISBADSERIA = 2 or ISBADSERIA = 4".
    for (int k = 1; k <= BadSeriaKindCount; ++k)
        if (Kinds[size_t(k - 1)])
            parts << QStringLiteral("ISBADSERIA = %1").arg(k);
    if (parts.size() == BadSeriaKindCount)
        return QStringLiteral("ISBADSERIA > 0");
    return parts.join(QStringLiteral(" or "));
}

// Counts is indexed by the kind itself, unlike Kinds in BadSeriaKindFilter, hence its one extra
// element.
QString BadSeriaSummaryText(const std::array<int, BadSeriaKindCount + 1> &Counts)
{
    const QString total = QStringLiteral("Всего : ");
    const QString rows = QStringLiteral("  позиций");
    const QString crlf = QStringLiteral("\r\n");
    QString s;
    if (Counts[1] > 0)
        s += QStringLiteral("Найдены забракованные серии! \r\n") + total + QString::number(Counts[1]) + rows + crlf;
    if (Counts[5] > 0)
        s += QStringLiteral("Найден производитель, все серии которого в браке! \r\n") + total +
             QString::number(Counts[5]) + rows + crlf;
    if (Counts[2] > 0)
        s += QStringLiteral("Найдены серии с совпадающими номерами по другим производителям! \r\nНеобходимо проверить ") +
             crlf + total + QString::number(Counts[2]) + rows + crlf;
    if (Counts[3] > 0)
        s += QStringLiteral("Найдены похожие серии у данного производителя! \r\n") + total +
             QString::number(Counts[3]) + rows + crlf;
    // The parts above end with a line break and this one does not, so the kind-6 part has to look
    // at the end of the text before it adds its own.
    if (Counts[4] > 0)
        s += QStringLiteral("Найдены похожие серии у других производителей! \r\n") + total +
             QString::number(Counts[4]) + rows;
    if (Counts[6] > 0) {
        // The line of the last kind follows the kind-4 line, which ends
        // without a line break.
        if (!s.isEmpty() && !s.endsWith(crlf))
            s += crlf;
        // The wording comes from BadSeriaKindText, so a change to the row text of kind 6 changes
        // the summary too.
        s += BadSeriaKindText(6) + QStringLiteral("! \r\n") + total + QString::number(Counts[6]) + rows;
    }
    return s;
}

QString BadSeriaNothingFoundText() { return QStringLiteral("Брака не найдено."); }
