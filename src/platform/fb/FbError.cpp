/*
 * Turns a database failure into an FbError holding a kind, the engine's codes, the names it
 * mentions and a Russian sentence for the user. Failures arrive as a client status vector, as text
 * with or without codes, or as a case the program found itself. For engine errors kindOf picks the
 * kind, then describeInfo reads names out of the text and writes the sentence, so the kind must be
 * set first. noAnswer, usage and valueTooLong fill in kind and sentence directly. Each path ends
 * in the constructor taking an Info, which composes the message.
 */
#include "platform/fb/FbError.h"

#include "platform/fb/FbClient.h"

#include <QRegularExpression>

#include <ibase.h>

namespace kw::fb {

namespace {

// The codes that mean the connection is gone.
bool lostConnection(const QVector<long> &codes)
{
    // One of these at any position in the vector is enough; it need not be the first code.
    static const long lost[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                isc_lost_db_connection, isc_conn_lost, isc_shutdown,
                                isc_att_shutdown, isc_bad_db_handle, isc_net_connect_err};
    for (long c : lost)
        if (codes.contains(c))
            return true;
    return false;
}

bool anyOf(const QVector<long> &codes, std::initializer_list<long> wanted)
{
    for (long c : wanted)
        if (codes.contains(c))
            return true;
    return false;
}

// The phrases are fragments of the engine's English messages, matched at any position and in any
// letter case, because names and values stand around them.
bool textHas(const QString &text, const char *phrase)
{
    return text.contains(QLatin1String(phrase), Qt::CaseInsensitive);
}

// The kind by the engine's codes, or by the phrases of its text when there are none.
FbErrorKind kindOf(const QVector<long> &codes, int sqlCode, const QString &text)
{
    // With codes present the text is not consulted, and the first test that matches decides. A
    // vector holding both isc_net_read_err and isc_deadlock is therefore LostConnection, not
    // LockConflict. Moving a test changes the kind of such mixed errors.
    if (!codes.isEmpty()) {
        if (lostConnection(codes))
            return FbErrorKind::LostConnection;
        // Ahead of the constraint tests, so that an exception raised by the database's own code
        // keeps its own text as the sentence even if a constraint code stands in the same vector.
        if (anyOf(codes, {isc_except, isc_except2}))
            return FbErrorKind::UserException;
        if (codes.contains(isc_foreign_key))
            return FbErrorKind::ForeignKey;
        if (anyOf(codes, {isc_unique_key_violation, isc_no_dup}))
            return FbErrorKind::Unique;
        if (codes.contains(isc_check_constraint))
            return FbErrorKind::Check;
        if (codes.contains(isc_not_valid))
            return FbErrorKind::NotNull;
        // One kind for all four, since the user is told the same thing: the change was not saved
        // and should be repeated later.
        if (anyOf(codes, {isc_lock_conflict, isc_update_conflict, isc_deadlock, isc_lock_timeout}))
            return FbErrorKind::LockConflict;
        if (anyOf(codes, {isc_read_only_trans, isc_read_only_database, isc_read_only_field}))
            return FbErrorKind::ReadOnly;
        // isc_arith_except is not in this list. Alone it ends as General, where describeInfo
        // recognises the arithmetic error by its text; together with isc_string_truncation it is
        // Truncation.
        if (anyOf(codes, {isc_string_truncation, isc_numeric_out_of_range}))
            return FbErrorKind::Truncation;
        // Tested before Syntax, so an error naming a missing table or column stays UnknownObject
        // even when sqlCode is -104.
        if (anyOf(codes, {isc_dsql_relation_err, isc_dsql_field_err, isc_dsql_procedure_err,
                          isc_dsql_function_err, isc_dsql_table_not_found, isc_dsql_view_not_found}))
            return FbErrorKind::UnknownObject;
        if (anyOf(codes, {isc_transliteration_failed, isc_malformed_string}))
            return FbErrorKind::Transliteration;
        if (codes.contains(isc_convert_error))
            return FbErrorKind::Conversion;
        if (codes.contains(isc_login))
            return FbErrorKind::Login;
        if (codes.contains(isc_dsql_token_unk_err) || sqlCode == -104)
            return FbErrorKind::Syntax;
        return FbErrorKind::General;
    }
    // Without codes, an empty text is General whatever sqlCode says; even -104 does not reach the
    // Syntax test at the end.
    if (text.isEmpty())
        return FbErrorKind::General;
    // The kinds are tried in the same order as for the codes, so a mixed error is ranked alike
    // both ways. A change of order in one list needs the same change in the other.
    if (textHas(text, "Error writing data to the connection") || textHas(text, "Error reading data from the connection") ||
        textHas(text, "connection shutdown") || textHas(text, "connection lost") ||
        textHas(text, "Connection lost to database") || textHas(text, "Unable to complete network request"))
        return FbErrorKind::LostConnection;
    // Anchored to the start of the whole text and needing a number: "exception 7" on the first
    // line matches, while "arithmetic exception" further along a message does not.
    static const QRegularExpression userException(QStringLiteral("^exception \\d+"));
    if (userException.match(text).hasMatch())
        return FbErrorKind::UserException;
    if (textHas(text, "violation of FOREIGN KEY constraint"))
        return FbErrorKind::ForeignKey;
    if (textHas(text, "violation of PRIMARY or UNIQUE KEY constraint") || textHas(text, "attempt to store duplicate value"))
        return FbErrorKind::Unique;
    if (textHas(text, "violates CHECK constraint"))
        return FbErrorKind::Check;
    if (textHas(text, "validation error for column"))
        return FbErrorKind::NotNull;
    if (textHas(text, "update conflicts with concurrent update") || textHas(text, "deadlock") ||
        textHas(text, "lock conflict on no wait transaction") || textHas(text, "lock time-out"))
        return FbErrorKind::LockConflict;
    if (textHas(text, "during read-only transaction") || textHas(text, "read-only database") ||
        textHas(text, "update of read-only column"))
        return FbErrorKind::ReadOnly;
    if (textHas(text, "string right truncation") || textHas(text, "numeric value is out of range"))
        return FbErrorKind::Truncation;
    if (textHas(text, "Table unknown") || textHas(text, "Column unknown") || textHas(text, "Procedure unknown") ||
        textHas(text, "Function unknown"))
        return FbErrorKind::UnknownObject;
    if (textHas(text, "Cannot transliterate") || textHas(text, "Malformed string"))
        return FbErrorKind::Transliteration;
    if (textHas(text, "conversion error from string"))
        return FbErrorKind::Conversion;
    if (textHas(text, "user name and password are not defined"))
        return FbErrorKind::Login;
    // The -104 test comes last because it says less than a phrase: it decides only when no phrase
    // above was found.
    if (textHas(text, "Token unknown") || sqlCode == -104)
        return FbErrorKind::Syntax;
    return FbErrorKind::General;
}

QString captured(const QString &text, const QRegularExpression &re, int group = 1)
{
    // A failed match gives an empty string, so callers need only isEmpty() and no separate check
    // of the match.
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(group) : QString();
}

// A name as the engine quotes it: "NAME" or NAME.
QString unquoted(QString name)
{
    name = name.trimmed();
    // The doubled quotes inside a quoted name are undone: "A""B" becomes A"B. The size check keeps
    // a lone quote character, which both starts and ends with a quote, from being taken for a
    // quoted name.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name;
}

// The name after an "unknown object" line: "-Table unknown\n-NAME\n-At line ...".
QString unknownName(const QString &text, const char *what)
{
    const QStringList lines = text.split(u'\n');
    // The name stands on the line after the phrase, so the last line is not searched: a phrase
    // there has no name to give. The first match wins when several lines contain the phrase.
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].contains(QLatin1String(what), Qt::CaseInsensitive)) {
            QString n = lines[i + 1].trimmed();
            // Only the dash that the engine puts before a continuation line is dropped, and it
            // must go before unquoted(), which looks for a quote at the very start.
            if (n.startsWith(u'-'))
                n.remove(0, 1);
            return unquoted(n);
        }
    return {};
}

// "(ограничение X, таблица Y)" for what the engine named.
QString whereText(const QString &constraint, const QString &table)
{
    // Each result begins with a space and the empty one has none, so the sentences put their
    // placeholder directly after a word and read correctly with or without names.
    if (!constraint.isEmpty() && !table.isEmpty())
        return QStringLiteral(" (ограничение %1, таблица %2)").arg(constraint, table);
    if (!constraint.isEmpty())
        return QStringLiteral(" (ограничение %1)").arg(constraint);
    if (!table.isEmpty())
        return QStringLiteral(" (таблица %1)").arg(table);
    return {};
}

// The text of an exception raised by the database's own code: "exception N", "-NAME",
// "-text", "-At procedure ..." gives the text alone (the name when there is no text).
QString userExceptionText(const QString &serverText)
{
    const QStringList lines = serverText.split(u'\n');
    QStringList text;
    // Removes a single dash, the engine's line mark, so one that belongs to the message stays:
    // "--5" becomes "-5".
    auto clean = [](QString line) {
        line = line.trimmed();
        if (line.startsWith(u'-'))
            line.remove(0, 1);
        return line;
    };
    for (int n = 2; n < lines.size(); ++n) {
        const QString line = clean(lines[n]);
        if (line.startsWith(QLatin1String("At ")) || line.startsWith(QLatin1String("At block")))
            break;
        text << line;
    }
    const QString joined = text.join(u'\n').trimmed();
    if (!joined.isEmpty())
        return joined;
    // With a single line there is not even a name; the empty result makes describeInfo fall back
    // to the general sentence.
    return lines.size() > 1 ? clean(lines[1]) : QString();
}

// Names and sentence of an engine error from its kind and its text.
void describeInfo(FbError::Info &i)
{
    // Expects kind, codes and serverText to be filled in. The patterns are static, so each is
    // built once and shared by later calls.
    const QString &t = i.serverText;
    // Takes a quoted name whole, with spaces and doubled quotes inside it, or else a run of
    // characters up to the next space. The quotes are captured too, for unquoted() to remove.
    static const QRegularExpression constraintRe(QStringLiteral("constraint\\s+(\"(?:[^\"]|\"\")+\"|\\S+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // Covers both "on table T" and the "on view or table T" wording of CHECK violations.
    static const QRegularExpression tableRe(
        QStringLiteral("(?:on|in)\\s+(?:view\\s+or\\s+)?table\\s+(\"(?:[^\"]|\"\")+\"|[^\\s\"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression indexRe(QStringLiteral("unique index\\s+(\"(?:[^\"]|\"\")+\"|\\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The greedy group runs to the last bracket on its line, so a value that contains brackets is
    // kept whole. MultilineOption lets $ match at the end of that line, since other lines may
    // follow it.
    static const QRegularExpression keyValueRe(QStringLiteral("Problematic key value is \\((.*)\\)\\s*$"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::MultilineOption);
    // Group 1 is the column with its table, group 2 the rejected value. From: validation error for
    // column "T"."C", value "*** null ***" come "T"."C" and *** null ***.
    static const QRegularExpression columnRe(QStringLiteral("validation error for column\\s+(\\S+?),\\s*value\\s+\"(.*)\""),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression readOnlyColumnRe(QStringLiteral("update of read-only column\\s+(\\S+)"),
                                                     QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression limitsRe(QStringLiteral("expected length (\\d+), actual (\\d+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression convertRe(QStringLiteral("conversion error from string \"(.*)\""),
                                              QRegularExpression::CaseInsensitiveOption);

    // The first switch only collects names; the second builds the sentence from them, so the two
    // must stay in this order. Names not found stay empty, and the sentences allow for that.
    switch (i.kind) {
    case FbErrorKind::ForeignKey:
    case FbErrorKind::Unique:
    case FbErrorKind::Check:
        i.constraint = unquoted(captured(t, constraintRe));
        // A duplicate in a plain unique index is reported as "in unique index X" with no
        // constraint named, so the index name takes the constraint's place.
        if (i.constraint.isEmpty())
            i.constraint = unquoted(captured(t, indexRe));
        // An unquoted name is captured up to the next space and may bring the comma that follows
        // it in the message.
        if (i.constraint.endsWith(u','))
            i.constraint.chop(1);
        i.table = unquoted(captured(t, tableRe));
        break;
    case FbErrorKind::NotNull: {
        // "T"."C" or T.C
        const QString col = captured(t, columnRe);
        // The separator searched for is quote, dot, quote, so a dot inside a quoted name does not
        // split it. In "T"."C" it is found at index 2: left(3) gives "T" and mid(4) gives "C",
        // each with its own quotes for unquoted().
        const int dot = col.lastIndexOf(QStringLiteral("\".\""));
        if (dot >= 0) {
            i.table = unquoted(col.left(dot + 1));
            i.column = unquoted(col.mid(dot + 2));
        } else if (col.contains(u'.')) {
            // Without quotes the first dot separates table and column: T.C gives T and C.
            i.table = unquoted(col.section(u'.', 0, 0));
            i.column = unquoted(col.section(u'.', 1));
        } else {
            i.column = unquoted(col);
        }
        break;
    }
    case FbErrorKind::ReadOnly: {
        const QString col = captured(t, readOnlyColumnRe);
        // Read-only transactions and databases name no column, so both names stay empty and the
        // sentence is chosen by the other signs.
        if (!col.isEmpty()) {
            i.table = unquoted(col.section(u'.', 0, 0));
            i.column = unquoted(col.section(u'.', 1));
        }
        break;
    }
    case FbErrorKind::UnknownObject:
        // A view that is missing goes into the table field too; the sentence speaks of a table or
        // view for both.
        i.table = unknownName(t, "Table unknown");
        if (i.table.isEmpty())
            i.table = unknownName(t, "View unknown");
        i.column = unknownName(t, "Column unknown");
        break;
    default:
        break;
    }

    switch (i.kind) {
    case FbErrorKind::LostConnection:
        i.sentence = QStringLiteral("Потеряно соединение с базой данных. Программа восстановит его сама, как только "
                                    "сервер станет доступен; затем повторите действие.");
        break;
    case FbErrorKind::ForeignKey: {
        const QString where = whereText(i.constraint, i.table);
        // The two directions need different advice: either other rows still refer to this one, or
        // the row refers to one that does not exist. Code and phrase are both tried because
        // fromServerText may bring the text with at most one code. If neither tells, the sentence
        // names both possibilities.
        if (i.codes.contains(isc_foreign_key_references_present) || textHas(t, "references are present"))
            i.sentence = QStringLiteral("Нарушена связь между данными%1: на запись ссылаются другие данные базы, "
                                        "её нельзя удалить или изменить.")
                             .arg(where);
        else if (i.codes.contains(isc_foreign_key_target_doesnt_exist) || textHas(t, "target does not exist"))
            i.sentence = QStringLiteral("Нарушена связь между данными%1: запись ссылается на запись, которой нет.")
                             .arg(where);
        else
            i.sentence = QStringLiteral("Нарушена связь между данными%1: запись используется в других данных базы или "
                                        "ссылается на запись, которой нет.")
                             .arg(where);
        break;
    }
    case FbErrorKind::Unique: {
        // The key is the engine's own column and value list, such as "ID" = 5, and goes into the
        // sentence unchanged. Both arguments are given to one arg() call, which replaces them in a
        // single pass, so a "%1" inside the key is not taken for a placeholder.
        const QString key = captured(t, keyValueRe).trimmed();
        i.sentence = key.isEmpty()
                         ? QStringLiteral("Такая запись уже есть в базе данных%1: значение должно быть единственным.")
                               .arg(whereText(i.constraint, i.table))
                         : QStringLiteral("Такая запись уже есть в базе данных%1: значение %2 должно быть единственным.")
                               .arg(whereText(i.constraint, i.table), key);
        break;
    }
    case FbErrorKind::Check:
        i.sentence = QStringLiteral("Значение не прошло проверку базы данных%1.").arg(whereText(i.constraint, i.table));
        break;
    case FbErrorKind::NotNull: {
        const QString value = captured(t, columnRe, 2);
        // The nominative form, for the sentence about an unfilled field. The sentence about an
        // unsuitable value needs the genitive, so it builds its own form, and compares with this
        // string to learn whether a table was named.
        const QString field = i.table.isEmpty() ? QStringLiteral("поле %1").arg(i.column)
                                                : QStringLiteral("поле %1 таблицы %2").arg(i.column, i.table);
        // Without a column there is nothing to point at, so this test precedes the one on the
        // value. The engine writes a missing value as *** null ***, which separates an unfilled
        // field from a value that a domain or column check refused.
        if (i.column.isEmpty())
            i.sentence = QStringLiteral("Значение не прошло проверку базы данных.");
        else if (value == QLatin1String("*** null ***"))
            i.sentence = QStringLiteral("Не заполнено обязательное %1.").arg(field);
        else
            i.sentence = QStringLiteral("Значение \"%1\" не подходит для %2: оно не прошло проверку базы данных.")
                             .arg(value, field == QStringLiteral("поле %1").arg(i.column)
                                             ? QStringLiteral("поля %1").arg(i.column)
                                             : QStringLiteral("поля %1 таблицы %2").arg(i.column, i.table));
        break;
    }
    case FbErrorKind::LockConflict:
        i.sentence = QStringLiteral("Запись сейчас изменяет другой пользователь или другая программа (конфликт "
                                    "изменений): ваше изменение не сохранено. Повторите действие позже.");
        break;
    case FbErrorKind::ReadOnly:
        // From the narrowest cause to the widest: a named column, then the whole database. What
        // remains is the read-only transaction, the last cause that kindOf puts under this kind.
        if (i.codes.contains(isc_read_only_field) || !i.column.isEmpty())
            i.sentence = QStringLiteral("Поле %1 таблицы %2 только для чтения: его нельзя изменить.").arg(i.column, i.table);
        else if (i.codes.contains(isc_read_only_database) || textHas(t, "read-only database"))
            i.sentence = QStringLiteral("База данных открыта только для чтения: изменения невозможны.");
        else
            i.sentence = QStringLiteral("Изменение не выполнено: данные изменялись в транзакции только для чтения.");
        break;
    case FbErrorKind::Truncation: {
        const QRegularExpressionMatch m = limitsRe.match(t);
        // Numbers come first, as the length limits belong to strings only. For a string, "expected
        // length 10, actual 15" puts 10 and 15 into the sentence; without these figures it just
        // says the text is too long.
        if (i.codes.contains(isc_numeric_out_of_range) || textHas(t, "numeric value is out of range"))
            i.sentence = QStringLiteral("Число не помещается в поле базы данных: значение вне допустимого диапазона.");
        else if (m.hasMatch())
            i.sentence = QStringLiteral("Текст не помещается в поле базы данных: допустимая длина %1, получено %2.")
                             .arg(m.captured(1), m.captured(2));
        else
            i.sentence = QStringLiteral("Текст не помещается в поле базы данных: он длиннее допустимого.");
        break;
    }
    case FbErrorKind::UnknownObject: {
        // Info has no field used here for procedures and functions, so their names are read from
        // the text just for the sentence.
        const QString proc = unknownName(t, "Procedure unknown");
        const QString func = unknownName(t, "Function unknown");
        // The first name found is used, a table before a column; the last sentence serves texts
        // that name nothing.
        if (!i.table.isEmpty())
            i.sentence = QStringLiteral("В базе данных нет таблицы или представления %1.").arg(i.table);
        else if (!i.column.isEmpty())
            i.sentence = QStringLiteral("В базе данных нет поля %1.").arg(i.column);
        else if (!proc.isEmpty())
            i.sentence = QStringLiteral("В базе данных нет процедуры %1.").arg(proc);
        else if (!func.isEmpty())
            i.sentence = QStringLiteral("В базе данных нет функции %1.").arg(func);
        else
            i.sentence = QStringLiteral("В базе данных нет объекта, к которому обращается запрос.");
        break;
    }
    case FbErrorKind::Syntax:
        i.sentence = QStringLiteral("Ошибка в тексте запроса к базе данных.");
        break;
    case FbErrorKind::Conversion: {
        const QString value = captured(t, convertRe);
        i.sentence = value.isEmpty()
                         ? QStringLiteral("Значение не подходит по типу для поля базы данных.")
                         : QStringLiteral("Значение \"%1\" не подходит по типу для поля базы данных.").arg(value);
        break;
    }
    case FbErrorKind::Transliteration:
        i.sentence = QStringLiteral("Текст содержит символы, которых нет в кодировке базы данных.");
        break;
    case FbErrorKind::UserException:
        // The database's own code wrote this text for its users, so it becomes the sentence itself
        // with nothing added.
        i.sentence = userExceptionText(t);
        if (i.sentence.isEmpty())
            i.sentence = FbError::generalSentence();
        break;
    case FbErrorKind::Login:
        i.sentence = QStringLiteral("Неверное имя пользователя или пароль для подключения к базе данных.");
        break;
    case FbErrorKind::NoAnswer:
        // Only the attach tells a silent server (noAnswer); a text alone never does.
        i.sentence = FbError::generalSentence();
        break;
    case FbErrorKind::General:
    case FbErrorKind::Usage:
        // Errors that have no kind of their own but deserve a clearer sentence are told apart here
        // by their text. Their kind stays General, so callers that look at the kind see no
        // difference.
        static const QRegularExpression tooLongRe(QStringLiteral("statement is too long. Maximum size is (\\d+) bytes"),
                                                  QRegularExpression::CaseInsensitiveOption);
        // The limit in the sentence is the server's own figure: "Maximum size is 65535 bytes"
        // gives 65535.
        if (const QRegularExpressionMatch m = tooLongRe.match(t); m.hasMatch())
            i.sentence = QStringLiteral("Запрос к базе данных слишком длинный (например, слишком длинный фильтр): "
                                        "сервер принимает не более %1 байт текста запроса.")
                             .arg(m.captured(1));
        else if (i.codes.contains(isc_io_error) || textHas(t, "I/O error"))
            i.sentence = QStringLiteral("Ошибка чтения или записи файла базы данных.");
        else if (textHas(t, "arithmetic exception") || textHas(t, "divide by zero"))
            i.sentence = QStringLiteral("Ошибка вычисления в базе данных: деление на ноль или переполнение.");
        else
            i.sentence = FbError::generalSentence();
        break;
    }
}

}  // namespace

QString FbError::detailHeading() { return kw::ServerErrorDetailHeading(); }

// The last resort where neither codes nor text say more. It is never empty, so the user still gets
// a sentence when the engine sent no text.
QString FbError::generalSentence() { return QStringLiteral("Сервер базы данных сообщил об ошибке."); }

QString FbError::compose(const Info &info) { return kw::WithServerText(info.sentence, info.serverText); }

// The base class is initialised before info_, so compose() reads info while it is still whole; the
// move comes after. The message is fixed here, which is why changing a sentence means building a
// new FbError.
FbError::FbError(Info info) : kw::Exception(compose(info)), info_(std::move(info)) {}

// The Info has to be complete before the base class receives its message, so a lambda called on
// the spot prepares it for the delegated constructor.
FbError::FbError(QString message, int sqlCode, long gdsCode, QVector<long> codes)
    : FbError([&] {
          Info i;
          i.sqlCode = sqlCode;
          i.gdsCode = gdsCode;
          i.codes = std::move(codes);
          // The main code is put in front when the list lacks it and is not repeated when it is
          // there. Codes {B} with gdsCode A become {A, B}; {A, B} stays as it is.
          if (gdsCode && !i.codes.contains(gdsCode))
              i.codes.prepend(gdsCode);
          // No code of either sort means the engine was not involved. The message is then the
          // sentence as it stands, serverText stays empty and no phrases are searched for in it.
          if (i.codes.isEmpty() && sqlCode == 0) {
              // a text of the program's own
              i.sentence = message;
              return i;
          }
          // an engine's text
          i.serverText = message.trimmed();
          // With sqlCode alone the codes are empty, so kindOf goes by the phrases of the text and
          // then by -104.
          i.kind = kindOf(i.codes, i.sqlCode, i.serverText);
          describeInfo(i);
          return i;
      }())
{
}

// Used when the client library did report an error at the end of the wait. Its codes and text are
// kept as details, but the kind is set by hand: the codes could equally give LostConnection, whose
// sentence promises that the connection will be restored.
FbError FbError::noAnswer(const QString &server, int seconds, const FbError &clientError)
{
    Info i;
    i.kind = FbErrorKind::NoAnswer;
    i.sqlCode = clientError.sqlCode();
    i.gdsCode = clientError.gdsCode();
    i.codes = clientError.codes();
    i.serverText = clientError.serverText();
    i.sentence = QStringLiteral("Сервер базы данных %1 не ответил за %2 с: подключение не установлено. Сервер "
                                "не отказал в подключении, он молчит: он или сеть до него не работают.")
                     .arg(server)
                     .arg(seconds);
    return FbError(std::move(i));
}

// Used when the wait was ended with no error from the client, so there are no codes and no server
// text to keep.
FbError FbError::noAnswer(const QString &server, int seconds)
{
    Info i;
    i.kind = FbErrorKind::NoAnswer;
    i.sentence = QStringLiteral("Сервер базы данных %1 не ответил за %2 с: ожидание прекращено, подключение не "
                                "установлено.")
                     .arg(server)
                     .arg(seconds);
    return FbError(std::move(i));
}

// The message is shown as given. With no codes and no server text, it is not searched for engine
// phrases, so its wording cannot change the kind.
FbError FbError::usage(const QString &message)
{
    Info i;
    i.kind = FbErrorKind::Usage;
    i.sentence = message;
    return FbError(std::move(i));
}

// For a value found too long without asking the server. The bytes flag changes only the unit and
// wording of the sentence; limit and actual must be counted in that same unit.
FbError FbError::valueTooLong(const QString &what, int limit, int actual, bool bytes)
{
    Info i;
    i.kind = FbErrorKind::Truncation;
    i.sqlCode = -303;
    i.gdsCode = isc_arith_except;
    // The pair agrees with the kind set above: kindOf would also give Truncation for it, by the
    // second code. Code that inspects codes() thus finds a truncation here as it does in an engine
    // error.
    i.codes = {isc_arith_except, isc_string_truncation};
    i.sentence = bytes ? QStringLiteral("Значение не помещается в %1: допустимо не более %2 байт, передано %3.")
                             .arg(what)
                             .arg(limit)
                             .arg(actual)
                       : QStringLiteral("Текст не помещается в %1: допустимо не более %2 символов, передано %3.")
                             .arg(what)
                             .arg(limit)
                             .arg(actual);
    return FbError(std::move(i));
}

FbError FbError::fromServerText(const QString &serverText, int sqlCode, long gdsCode)
{
    Info i;
    i.sqlCode = sqlCode;
    i.gdsCode = gdsCode;
    if (gdsCode)
        i.codes = {gdsCode};
    i.serverText = serverText.trimmed();
    // one code says little: the phrases of the text decide
    i.kind = kindOf({}, sqlCode, i.serverText);
    // The code is asked only when the text gave nothing. An unrecognised text with isc_foreign_key
    // is General at first and ForeignKey after this, while a recognised phrase is not overruled by
    // the code.
    if (i.kind == FbErrorKind::General && gdsCode)
        i.kind = kindOf(i.codes, sqlCode, i.serverText);
    describeInfo(i);
    return FbError(std::move(i));
}

// Only the sentence changes; kind, codes, names and server text are carried over from the copy. No
// separator is inserted, so the prefix must bring its own space or punctuation. describeInfo is
// not run again, as it would overwrite the prefixed sentence.
FbError FbError::withPrefix(const QString &prefix) const
{
    Info i = info_;
    i.sentence = prefix + i.sentence;
    return FbError(std::move(i));
}

// Called by run() while the client's exception is still alive. What is needed from the status is
// copied into the Info, so the FbError does not depend on the status afterwards.
FbError FbError::fromStatus(Firebird::IStatus *status)
{
    // formatStatus gets the buffer's size as its limit, so a longer text is cut. The conversion
    // below reads up to the first zero byte and leaves the unused rest out.
    QByteArray buf(4096, '\0');
    detail::util()->formatStatus(buf.data(), unsigned(buf.size()), status);
    const QString text = QString::fromUtf8(buf.constData()).trimmed();

    // The vector is a row of tag and value pairs ended by isc_arg_end. For gds A, string S, gds B,
    // end, the loop collects {A, B}; the string is skipped, since formatStatus has already put it
    // into the text.
    const intptr_t *v = status->getErrors();
    QVector<long> codes;
    for (const intptr_t *p = v; p && *p != isc_arg_end;) {
        const intptr_t arg = *p++;
        const intptr_t value = *p++;
        if (arg == isc_arg_gds)
            codes.append(long(value));
        // This tag has three entries instead of two. Without the extra step the pointer would be
        // read as the next tag and all later pairs would be shifted by one.
        if (arg == isc_arg_cstring)  // length, then pointer
            ++p;
    }
    // isc_sqlcode expects the classic fixed-size array, while the vector may be longer. The array
    // starts zeroed and the copy leaves the last slot alone, so even a vector cut short ends in
    // isc_arg_end, which is zero.
    ISC_STATUS_ARRAY legacy{};
    int n = 0;
    for (const intptr_t *p = v; p && n < ISC_STATUS_LENGTH - 1;) {
        legacy[n] = *p;
        if (*p == isc_arg_end)
            break;
        ++p;
        ++n;
    }
    Info i;
    i.sqlCode = isc_sqlcode(legacy);
    i.codes = codes;
    // The first code is the engine's main one; the later ones add detail. With no codes it is 0,
    // and kindOf then decides by the text.
    i.gdsCode = codes.isEmpty() ? 0 : codes.first();
    i.serverText = text;
    i.kind = kindOf(i.codes, i.sqlCode, text);
    describeInfo(i);
    return FbError(std::move(i));
}

}  // namespace kw::fb
