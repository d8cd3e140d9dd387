#include "documents/PriceLoaderUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwMath.h"
#include "core/LogFileUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ibase.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStageSql = QStringLiteral(
    "insert into temp_prices(id_prices_header,code,id_goods,id_producer,price,price_first,nds,shelf_life,ex_rate,"
    "id_valuta,price_rtl,quantity,min_amount)  values (:id_prices_header,:code,:id_goods,:id_producer,:price,"
    ":price_first,:nds,:shelf_life,:ex_rate,:id_valuta,:price_rtl,:quantity,:min_amount)");

// A row of a list's first load, written into the list at once (the parameters are the staged columns),
// and the same with the new goods it needs written first.
const QString kDirectSql = QStringLiteral(
    "execute procedure load_price_row(:id_prices_header,:code,:id_goods,:id_producer,:price,:price_first,:nds,"
    ":shelf_life,:ex_rate,:id_valuta,:price_rtl,:quantity,:min_amount)");
const QString kDirectNewGoodsSql = QStringLiteral(
    "execute procedure load_price_row_new_goods(:goods_code,:goods_producer,:goods_name,:id_prices_header,:code,"
    ":id_producer,:price,:price_first,:nds,:shelf_life,:ex_rate,:id_valuta,:price_rtl,:quantity,:min_amount)");

constexpr int kExternalFieldWidth = 30;

// A whole number; a fractional or other text gives 0.
qint64 wholeNumber(const QString &Text)
{
    bool ok = false;
    const qint64 v = Text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

kw::Variant nullIfZero(qint64 v) { return v ? kw::Variant(v) : kw::Variant::null(); }

// A number in a pattern of optional digits with "." as the decimal point: 0 gives
// an empty text, a value below 1 has no leading zero.
QString patternNumber(const QString &Pattern, double Value)
{
    return Value == 0 ? QString() : kwFormatFloat(Pattern, Value);
}

// Whether a price cell holds a number, perhaps with a currency word after it
// ("12,50", "1 234.50 руб.", "-3", ".5"): a sign or a currency mark may lead,
// then one run of digits (a blank, "." or "," may stand between two digits),
// and no digit after it. A goods name ("Аспирин табл. 500мг №20") does not.
bool priceCellIsNumber(const QString &Text)
{
    const QString t = Text.trimmed();
    qsizetype i = 0;
    const qsizetype n = t.size();
    auto isBlank = [](QChar c) { return c.isSpace() || c.unicode() == 0x00A0 || c.unicode() == 0x202F; };
    auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < n && (isBlank(t[i]) || t[i] == u'$' || t[i] == u'€' || t[i] == u'₽'))
        ++i;
    if (i < n && (t[i] == u'-' || t[i] == u'+' || t[i] == u'\u2212'))
        ++i;
    while (i < n && isBlank(t[i]))
        ++i;
    const bool leadingPoint = i + 1 < n && (t[i] == u'.' || t[i] == u',') && isDigit(t[i + 1]);
    if (i >= n || (!isDigit(t[i]) && !leadingPoint))
        return false;
    if (leadingPoint)
        ++i;
    while (i < n) {
        if (isDigit(t[i])) {
            ++i;
            continue;
        }
        const bool separator = isBlank(t[i]) || t[i] == u'.' || t[i] == u',' || t[i] == u'\'';
        if (separator && i + 1 < n && isDigit(t[i + 1])) {
            ++i;
            continue;
        }
        break;
    }
    for (; i < n; ++i)
        if (t[i].isDigit())
            return false;
    return true;
}

// Stops a load whose price column holds mostly no numbers (a column of names
// paired with the price by mistake) before anything is written.
void checkPriceColumn(TDataSet &Copy, const QString &Column)
{
    if (Column.isEmpty())
        return;
    TSourceColumn c;
    c.Bind(Copy, Column);
    if (!c.IsColumn())
        return;
    int filled = 0, notNumbers = 0;
    QStringList samples;
    for (Copy.First(); !Copy.Eof(); Copy.Next()) {
        const QString t = c.Text().trimmed();
        if (t.isEmpty())
            continue;
        ++filled;
        if (priceCellIsNumber(t))
            continue;
        ++notNumbers;
        if (samples.size() < 3 && !samples.contains(t))
            samples << t;
    }
    Copy.First();
    if (filled > 0 && notNumbers * 2 > filled)
        throw kw::Exception(QStringLiteral("В колонке «%1», выбранной для цены, не числа: %2 из %3 заполненных "
                                           "значений, например «%4». Загрузка остановлена, прайс-лист не изменён.")
                                .arg(Column, QString::number(notNumbers), QString::number(filled),
                                     samples.join(QStringLiteral("», «"))));
}

// Notes columns that carry the same title in the file as the price column (a
// reader names the second one anew and keeps the title as its origin): only
// one of them is loaded.
void noteRepeatedTitle(TDataSet *Source, const QString &Column, TLoadReport &Report)
{
    const TField *f = Column.isEmpty() ? nullptr : Source->FindField(Column);
    if (!f || f->Origin.isEmpty())
        return;
    const QString title = f->Origin;
    QStringList others;
    for (int i = 0; i < Source->FieldCount(); ++i) {
        const TField *g = Source->Fields(i);
        if (g != f && g->Origin.compare(title, Qt::CaseInsensitive) == 0)
            others << g->FieldName();
    }
    if (!others.isEmpty())
        Report.Note(QStringLiteral("в таблице несколько колонок «%1»: цены взяты из колонки «%2», не загружены "
                                   "колонки «%3»")
                        .arg(title, f->FieldName(), others.join(QStringLiteral("», «"))));
}

// Reasons a price row is not staged.
QString noPriceReason() { return QStringLiteral("цена не указана или равна 0"); }
QString notNumberReason() { return QStringLiteral("цена не число"); }
QString negativeReason() { return QStringLiteral("отрицательная цена"); }

// The text columns a load writes and their sizes in the database.
struct TTextLimits
{
    int CountryCode = 0, CountryName = 0, ProducerCode = 0, ProducerName = 0, GoodsCode = 0, GoodsName = 0,
        PriceCode = 0;
};

TTextLimits readTextLimits(kw::fb::Database &Db, kw::fb::Transaction &Tr)
{
    TTextLimits l;
    kw::fb::Query q(&Db, &Tr);
    q.setSQL(QStringLiteral(
        "select trim(rf.rdb$relation_name), trim(rf.rdb$field_name), f.rdb$character_length "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name in ('COUNTRY', 'PRODUCER', 'GOODS', 'TEMP_PRICES', 'PRICES') "
        "and rf.rdb$field_name in ('CODE', 'NAME')"));
    for (q.execQuery(); !q.eof(); q.next()) {
        const QString table = q.asString(0), column = q.asString(1);
        const int size = q.value(2).isNull() ? 0 : q.value(2).toInt();
        const bool code = column == QLatin1String("CODE");
        if (table == QLatin1String("COUNTRY"))
            (code ? l.CountryCode : l.CountryName) = size;
        else if (table == QLatin1String("PRODUCER"))
            (code ? l.ProducerCode : l.ProducerName) = size;
        else if (table == QLatin1String("GOODS"))
            (code ? l.GoodsCode : l.GoodsName) = size;
        else if (code && size > 0)  // the staged code and the list's code: the shorter counts
            l.PriceCode = l.PriceCode > 0 ? std::min(l.PriceCode, size) : size;
    }
    q.close();
    return l;
}

// Stops the load at a value longer than the column it goes to.
void checkLength(const QString &Value, int Limit, const QString &Column, int Row)
{
    if (Limit <= 0 || Value.size() <= Limit)
        return;
    throw kw::Exception(QStringLiteral("Строка %1 таблицы (строки заголовков не считаются), колонка «%2»: значение "
                                       "длиной %3 символов длиннее допустимых %4 («%5...»). Загрузка остановлена, "
                                       "прайс-лист не изменён.")
                            .arg(QString::number(Row), Column, QString::number(Value.size()),
                                 QString::number(Limit), Value.left(40)));
}

// Removes the staging file; false with the reason in Why when it stays.
bool removeStagingFile(const QString &path, QString *why)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    if (why)
        *why = QStringLiteral("Не удалось удалить файл цен %1: %2")
                   .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

QString unchangedListText() { return QStringLiteral("Загрузка остановлена, прайс-лист не изменён."); }

// The file the load wrote, as it was when the program closed it.
struct TStagedFile
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified {}, Changed {};
};

bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Writes the staging file for the database server, which reads it under its own
// account: the file is made as the user's own tools would make it, so that the
// folder's default ACL (or the user's mask) decides who may read it.
TStagedFile writeStagingFile(const QString &path, const QByteArray &lines)
{
    QString why;
    const int fd = kw::os::createFileForOthers(path, &why);
    const auto failed = [&](const QString &reason) {
        return kw::Exception(
            QStringLiteral("Не удалось записать файл цен %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    if (fd < 0)
        throw failed(why);
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.constData() + done, size_t(lines.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            ::close(fd);
            throw failed(reason);
        }
        done += n;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        throw failed(reason);
    }
    if (::close(fd) != 0)
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// After the server has read the staging file: the name still leads to the file
// the load wrote, nobody has written to it (its change time would have moved)
// and it holds the bytes written. Otherwise the server may have read somebody
// else's rows, and the load stops before anything is committed.
void checkStagingFileUnchanged(const QString &path, const TStagedFile &staged, const QByteArray &lines)
{
    const auto changed = [&](const QString &how) {
        return kw::Exception(QStringLiteral("Файл цен %1 %2 после того, как программа записала его, и сервер базы "
                                            "данных мог прочитать из него чужие строки. %3 Проверьте, кто ещё может "
                                            "писать в папку %4.")
                                 .arg(QDir::toNativeSeparators(path), how, unchangedListText(),
                                      QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw changed(QStringLiteral("исчез или подменён (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st;
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == staged.Device &&
                      st.st_ino == staged.Inode;
    if (!same) {
        ::close(fd);
        throw changed(QStringLiteral("подменён другим файлом"));
    }
    QByteArray now;
    now.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        now.append(buffer, qsizetype(n));
    }
    ::close(fd);
    if (st.st_size != staged.Size || !sameTime(st.st_mtim, staged.Modified) || !sameTime(st.st_ctim, staged.Changed) ||
        now != lines)
        throw changed(QStringLiteral("изменён"));
}

// A price as the staging file gives it ("100.5", ".25"), in ten-thousandths,
// as the server's NUMERIC(18,4) holds it.
qint64 tenThousandths(const QString &Text)
{
    const QString t = Text.trimmed();
    const qsizetype point = t.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? t : t.left(point);
    QString fraction = point < 0 ? QString() : t.mid(point + 1);
    fraction = fraction.left(4).leftJustified(4, QLatin1Char('0'));
    const bool negative = whole.startsWith(QLatin1Char('-'));
    const qint64 units = whole.isEmpty() || whole == QLatin1String("-") ? 0 : std::llabs(whole.toLongLong());
    const qint64 v = units * 10000 + fraction.toLongLong();
    return negative ? -v : v;
}

// What one list got in the staging file: rows and the sum of their prices.
struct TStagedList
{
    qint64 Rows = 0;
    qint64 PriceSum = 0;  // ten-thousandths
};

// The rows the server read from the staging file (TEMP_PRICES, filled from it
// by the load procedure and kept until the commit) against the rows the load
// wrote there, list by list: another file in the server's folder (a folder
// other than ExternalFilePath, a leftover, a file put there by somebody) gives
// other counts or sums.
void checkRowsTheServerRead(kw::fb::Database *Db, kw::fb::Transaction &Tr, const QString &Path,
                            const std::map<qint64, TStagedList> &Written)
{
    std::map<qint64, TStagedList> read;
    kw::fb::Query q(Db, &Tr);
    q.setSQL(QStringLiteral("select id_prices_header, count(*), cast(coalesce(sum(price), 0) * 10000 as bigint) "
                            "from temp_prices group by id_prices_header"));
    for (q.execQuery(); !q.eof(); q.next())
        read[q.asInt64(0)] = {q.asInt64(1), q.asInt64(2)};
    q.close();
    const auto price = [](qint64 v) {
        return QString::number(double(v) / 10000.0, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
    };
    QStringList differences;
    for (const auto &[id, wrote] : Written) {
        const TStagedList got = read.count(id) ? read.at(id) : TStagedList();
        if (got.Rows != wrote.Rows || got.PriceSum != wrote.PriceSum)
            differences << QStringLiteral("прайс-лист %1: строк %2 вместо %3, сумма цен %4 вместо %5")
                               .arg(QString::number(id), QString::number(got.Rows), QString::number(wrote.Rows),
                                    price(got.PriceSum), price(wrote.PriceSum));
    }
    if (differences.isEmpty())
        return;
    throw kw::Exception(QStringLiteral("Сервер базы данных прочитал из файла цен не те строки, что программа "
                                       "записала в %1 (%2). %3 Папка ExternalFilePath должна быть той же, что первая "
                                       "папка ExternalFileAccess = Restrict сервера, и в неё не должны писать другие "
                                       "пользователи.")
                            .arg(QDir::toNativeSeparators(Path), differences.join(QStringLiteral("; ")),
                                 unchangedListText()));
}

// Whether the address a server gave for the client is one of this machine's.
bool isOwnAddress(const QString &Address)
{
    QString a = Address.trimmed();
    if (const qsizetype slash = a.indexOf(QLatin1Char('/')); slash >= 0)
        a.truncate(slash);
    const QByteArray raw = a.toLatin1();
    in_addr v4 {};
    in6_addr v6 {};
    const bool isV4 = ::inet_pton(AF_INET, raw.constData(), &v4) == 1;
    const bool isV6 = !isV4 && ::inet_pton(AF_INET6, raw.constData(), &v6) == 1;
    if (!isV4 && !isV6)
        return false;
    if (isV4 && (ntohl(v4.s_addr) >> 24) == 127)
        return true;
    if (isV6 && (IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127)))
        return true;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs *i = list; i && !own; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        if (isV4 && i->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
        else if (isV6 && i->ifa_addr->sa_family == AF_INET6)
            own = std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace

TPriceLoader::TServerAccount TPriceLoader::serverAccount()
{
    TServerAccount account;
    kw::fb::Database *db = DM ? DM->DB : nullptr;
    if (!db || !db->connected())
        return account;
    qint64 pid = 0;
    QString protocol, address;
    try {
        kw::fb::Transaction tr(db, {QStringLiteral("read"), QStringLiteral("read_committed"),
                                    QStringLiteral("rec_version")});
        kw::fb::Query q(db, &tr);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select mon$server_pid, mon$remote_protocol, mon$remote_address from mon$attachments "
                                "where mon$attachment_id = current_connection"));
        q.execQuery();
        if (!q.eof()) {
            pid = q.asInt64(0);
            protocol = q.isNull(1) ? QString() : q.asString(1).trimmed();
            address = q.isNull(2) ? QString() : q.asString(2).trimmed();
        }
        q.close();
        tr.commit();
    } catch (const std::exception &) {
        return account;  // the load itself says what is wrong with the connection
    }
    uid_t uid = 0;
    if (protocol.isEmpty()) {
        uid = ::geteuid();  // the engine runs in this program
    } else {
        // A server on this machine: the account its process accesses files as.
        if (pid <= 0 || !isOwnAddress(address))
            return account;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return account;
        bool found = false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Uid:"))
                continue;
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() >= 4)
                uid = uid_t(ids[3].toUInt(&found));
        }
        if (!found)
            return account;
    }
    account.Known = true;
    account.Uid = uid;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *user = nullptr;
    account.Name = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) == 0 && user
                       ? QString::fromLocal8Bit(user->pw_name)
                       : QString::number(uid);
    return account;
}

void TPriceLoader::checkStagingFolder() const
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(FExternalFilePath));
    std::vector<uid_t> trusted;
    if (FServerAccount.Known)
        trusted.push_back(FServerAccount.Uid);
    const kw::os::FolderWriters writers = kw::os::folderWriters(FExternalFilePath, trusted);
    // A folder that cannot be looked at cannot be written either: writing the
    // file says why.
    if (!writers.Error.isEmpty() || writers.Others.isEmpty() || writers.Sticky)
        return;
    throw kw::Exception(QStringLiteral("В папку файла цен %1 могут писать и другие пользователи (%2), а бита sticky у "
                                       "неё нет: пока сервер базы данных читает файл цен, любой из них может подменить "
                                       "его своим. %3 Уберите у папки право записи для других (chmod go-w %1; "
                                       "учётной записи сервера хватит права на чтение, см. ACL в руководстве) или "
                                       "поставьте ей бит sticky (chmod +t %1).")
                            .arg(folder, writers.Others.join(QStringLiteral(", ")), unchangedListText()));
}

// The server's "I/O error during "fopen" operation for file .../EXTERNAL_PRICES":
// said with the file, its folder, the server's account and what the guide asks.
kw::Exception TPriceLoader::unreadableStagingFile(const kw::fb::FbError &Error) const
{
    const QString file = QDir::toNativeSeparators(stagingFilePath());
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(FExternalFilePath));
    const QString account = FServerAccount.Known ? FServerAccount.Name : QString();
    const QString who = account.isEmpty() ? QStringLiteral("учётной записи сервера")
                                          : QStringLiteral("учётной записи сервера %1").arg(account);
    const QString acl = QStringLiteral("setfacl -m u:%1:rwx,d:u:%1:r-X,d:u::rwX,d:g::-,d:o::- %2")
                            .arg(account.isEmpty() ? QStringLiteral("<учётная запись сервера>") : account, folder);
    return kw::Exception(kw::WithServerText(
        QStringLiteral("Сервер базы данных (%1) не смог прочитать файл цен %2 в папке %3. %4 Файл цен должен быть "
                       "доступен для чтения %5: дайте папке ACL по умолчанию, как сказано в руководстве "
                       "(docs/integration.md): %6")
            .arg(account.isEmpty() ? QStringLiteral("учётная запись не известна")
                                   : QStringLiteral("учётная запись %1").arg(account),
                 file, folder, unchangedListText(), who, acl),
        Error.serverText()));
}

// The values of one source row for one price list.
struct TPriceLoader::Row
{
    QString Code;
    qint64 IDPrice = 0, IDGoods = 0, IDProducer = 0;
    double Price = 0, PriceFirst = 0, PriceRTL = 0, Quantity = 0, ExRate = 0;
    qint64 NDS = 0, IDValuta = 0, MinAmount = 0;
    TDateTime ShelfLife;
};

TPriceLoader::TPriceLoader() : FResolver(TResolveRules::Price()) { SetPricesCount(1); }

TPriceLoader::~TPriceLoader() { SetPricesCount(0); }

qint64 TPriceLoader::ID_Price() const { return ArrIDS_Price[size_t(FCurrentPrice)]; }
void TPriceLoader::SetID_Price(qint64 Value) { ArrIDS_Price[size_t(FCurrentPrice)] = Value; }
QString TPriceLoader::Field_Price() const { return ArrFields_Price.value(FCurrentPrice); }
void TPriceLoader::SetField_Price(const QString &Value) { ArrFields_Price[FCurrentPrice] = Value; }
QString TPriceLoader::Field_Price_RTL() const { return ArrFields_Price_RTL.value(FCurrentPrice); }
void TPriceLoader::SetField_Price_RTL(const QString &Value) { ArrFields_Price_RTL[FCurrentPrice] = Value; }
QString TPriceLoader::Field_Quantity() const { return ArrFields_Quantity.value(FCurrentPrice); }
void TPriceLoader::SetField_Quantity(const QString &Value) { ArrFields_Quantity[FCurrentPrice] = Value; }

void TPriceLoader::SetPricesCount(int Value)
{
    Value = std::max(0, Value);
    ArrIDS_Price.resize(size_t(Value), 0);
    for (QStringList *l : {&ArrFields_Price, &ArrFields_Price_RTL, &ArrFields_Quantity}) {
        while (l->size() > Value)
            l->removeLast();
        while (l->size() < Value)
            l->append(QString());
    }
    FPricesCount = Value;
    if (FCurrentPrice >= Value)
        FCurrentPrice = std::max(0, Value - 1);
}

void TPriceLoader::SetCurrentPrice(int Value)
{
    Value = std::max(0, Value);
    if (Value >= FPricesCount)
        SetPricesCount(Value + 1);
    FCurrentPrice = Value;
}

void TPriceLoader::CheckFields()
{
    if (Field_Name_Goods.isEmpty() && Field_Code_Goods.isEmpty())
        throw kw::Exception(QStringLiteral(
            "Не указано ни имя поля, которое обозначает наименования товаров, ни имя поля, обозначающего код "
            "товаров. Необходимо хотя бы наличие одного из них."));
    if (FPricesCount > 0 && Field_Price().isEmpty() && (Field_price_without_nds.isEmpty() || Field_NDS.isEmpty()))
        throw kw::Exception(QStringLiteral(
            "Не указано имя поля, которое обозначает цену товаров, или поля \"цена без НДС\" и \"НДС\""));
}

qint64 TPriceLoader::FindPrice(const QStringList &FieldNames, const QList<kw::Variant> &FieldValues)
{
    const int n = std::min(FieldNames.size(), FieldValues.size());
    if (n == 0)
        return 0;
    if (!DM)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    const TableFieldARR columns = DM->GetFields(QStringLiteral("PRICES_HEADER"));
    QStringList conditions;
    TParamValues values;
    for (int i = 0; i < n; ++i) {
        const QString name = FieldNames[i].trimmed();
        auto it = std::find_if(columns.begin(), columns.end(), [&](const TableFieldREC &c) {
            return c.FieldName.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (it == columns.end())
            throw kw::Exception(QStringLiteral("В таблице прайс-листов нет поля \"%1\"").arg(FieldNames[i]));
        // The stored column name, quoted: nothing from the caller enters the text.
        QString quoted = it->FieldName;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        conditions << QStringLiteral("\"%1\" = :p_%2").arg(quoted).arg(i);
        values << FieldValues[i];
    }
    const kw::Variant v =
        DM->QueryValue(QStringLiteral("select id from prices_header where ") + conditions.join(QStringLiteral(" and ")),
                       values);
    return v.isNull() ? 0 : v.toInt64();
}

void TPriceLoader::checkListIds()
{
    if (FPricesCount == 0)
        throw kw::Exception(QStringLiteral("Количество загружаемых прайс-листов = 0. Должно быть не меньше 1."));
    for (int j = 0; j < FPricesCount; ++j)
        if (ArrIDS_Price[size_t(j)] == 0)
            throw kw::Exception(QStringLiteral("Не указан внутренний код ID  прайс-листа № %1").arg(j));
}

void TPriceLoader::checkDuplicateCodes(TDataSet &Copy, TLoaderSession &Session)
{
    Session.SetLine(QStringLiteral("Проверка кодов прайс-листа"));
    Session.SetProgress(0);
    TSourceColumn code;
    code.Bind(Copy, Field_Code);
    QStringList codes;
    codes.reserve(Copy.RecordCount());
    for (Copy.First(); !Copy.Eof(); Copy.Next())
        codes << code.Text();
    std::sort(codes.begin(), codes.end());
    for (int i = 0; i < codes.size(); ++i) {
        if (i > 0 && codes[i] == codes[i - 1])
            throw kw::Exception(QStringLiteral("Поле %1 указано как уникальный код прайс-листа, но обнаружены повторы "
                                               "(\"%2\"). Импорт отменен.")
                                    .arg(Field_Code, codes[i]));
        Session.StepProgress();
    }
    Copy.First();
    Session.SetProgress(0);
}

QString TPriceLoader::stagingFilePath() const
{
    QString dir = FExternalFilePath;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + ExternalFileName();
}

void TPriceLoader::LoadFromDataset(TDataSet *Source)
{
    if (FExternalFilePath.isEmpty()) {
        load(Source);
        return;
    }
    // The staging file holds the whole list (codes and prices) and serves one
    // load only: it goes when the load ends, whatever the outcome, and a file an
    // interrupted load left goes before this one starts.
    // The folder is looked at before anything is written there: the server
    // reads the file later, by its name.
    FServerAccount = serverAccount();
    checkStagingFolder();
    const QString staging = stagingFilePath();
    QString why;
    if (!removeStagingFile(staging, &why))
        throw kw::Exception(why);
    try {
        load(Source);
    } catch (...) {
        if (!removeStagingFile(staging, &why))
            CreateHintE(why, ReportHeader());
        throw;
    }
}

void TPriceLoader::load(TDataSet *Source)
{
    CheckFields();
    if (FCurrentPrice > 0)
        FCurrentPrice = 0;
    if (RefreshCaches)
        FResolver.ClearCaches();
    FResolver.GoodsJoinWithProducer = Goods_join_with_PRoducer;
    FResolver.GoodsByNameWithProducer = true;

    TLoaderSession session(ShowWait, WaitText);
    session.OnLine = OnWaitLine;
    const bool external = !FExternalFilePath.isEmpty();
    QByteArray lines;

    FReport.Clear();
    std::unique_ptr<TClientDataSet> copy = MakePrivateCopy(Source);
    kw::fb::Transaction &tr = session.Tr();

    checkListIds();
    // A table without rows would empty every list it names.
    if (copy->RecordCount() == 0)
        throw kw::Exception(EmptyTableText());
    tr.start();
    // A list without rows takes its rows directly: there is nothing to match or to delete.
    // Any other list is staged and brought up to date by the load procedure.
    std::vector<char> direct(size_t(FPricesCount), 0);
    {
        kw::fb::Query q(session.Database(), &tr);
        q.setSQL(QStringLiteral("select h.id, (select first 1 1 from prices p where p.id_prices_header = h.id) "
                                "from prices_header h where h.id = :id"));
        for (int j = 0; j < FPricesCount; ++j) {
            q.setParam(0, ArrIDS_Price[size_t(j)]);
            q.execQuery();
            const bool found = !q.eof();
            direct[size_t(j)] = found && q.isNull(1);
            q.close();
            if (!found)
                throw kw::Exception(QStringLiteral("Не найден прайс-лист с таким ID: %1 (№ %2)")
                                        .arg(ArrIDS_Price[size_t(j)])
                                        .arg(j));
        }
    }
    const bool anyStaged = external || std::count(direct.begin(), direct.end(), 0) > 0;
    if (external)
        std::fill(direct.begin(), direct.end(), 0);

    const int rowCount = copy->RecordCount();
    const QString importLine = QStringLiteral("Импорт  прайс-листов (%1 штук)").arg(FPricesCount);
    session.SetLine(QStringLiteral("Инициализация кодов"));
    session.SetLine(importLine);
    session.SetProgressMax(rowCount);

    // Every named column must exist before anything is written.
    TSourceColumn cName, cProducer, cCountry, cWithout, cFirst, cFirstWithNds, cNds, cShelf, cCode, cCodeGoods,
        cCodeProducer, cCodeCountry, cExRate, cValuta, cMinAmount;
    const std::pair<TSourceColumn *, const QString *> binds[] = {
        {&cName, &Field_Name_Goods},         {&cProducer, &Field_Name_producer},
        {&cCountry, &Field_Name_country},    {&cWithout, &Field_price_without_nds},
        {&cFirst, &Field_Price_first},       {&cFirstWithNds, &Field_price_first_with_nds},
        {&cNds, &Field_NDS},                 {&cShelf, &Field_SHELF_LIFE},
        {&cCode, &Field_Code},               {&cCodeGoods, &Field_Code_Goods},
        {&cCodeProducer, &Field_Code_Producer}, {&cCodeCountry, &Field_Code_country},
        {&cExRate, &Field_Ex_Rate},          {&cValuta, &Field_ID_VAluta},
        {&cMinAmount, &Field_MIN_AMOUNT},
    };
    for (const auto &b : binds)
        b.first->Bind(*copy, *b.second);
    const size_t listCount = static_cast<size_t>(FPricesCount);
    std::vector<TSourceColumn> cPrice(listCount), cRTL(listCount), cQty(listCount);
    for (int j = 0; j < FPricesCount; ++j) {
        cPrice[size_t(j)].Bind(*copy, ArrFields_Price[j]);
        cRTL[size_t(j)].Bind(*copy, ArrFields_Price_RTL[j]);
        cQty[size_t(j)].Bind(*copy, ArrFields_Quantity[j]);
    }

    if (!Field_Code.isEmpty()) {
        checkDuplicateCodes(*copy, session);
        session.SetLine(importLine);
    }
    // A price column of names (or of anything but numbers) stops the load before it writes.
    for (int j = 0; j < FPricesCount; ++j) {
        const QString column = cPrice[size_t(j)].Named() ? ArrFields_Price[j] : Field_price_without_nds;
        checkPriceColumn(*copy, column);
        noteRepeatedTitle(Source, column, FReport);
    }
    const TTextLimits limits = readTextLimits(*session.Database(), tr);
    std::vector<int> stagedPerList(listCount, 0);

    TResolverBinding binding(FResolver, &tr);
    // A large source reads the books it looks up by code once instead of row by row.
    {
        std::vector<TRefKind> byCode;
        if (cCodeCountry.IsColumn())
            byCode.push_back(TRefKind::Country);
        if (cCodeProducer.IsColumn())
            byCode.push_back(TRefKind::Producer);
        if (cCodeGoods.IsColumn())
            byCode.push_back(TRefKind::Goods);
        FResolver.PreloadForLoad(rowCount, byCode);
    }
    kw::fb::Query stage(session.Database(), &tr), directRow(session.Database(), &tr),
        directNewGoods(session.Database(), &tr);
    stage.setSQL(kStageSql);
    directRow.setSQL(kDirectSql);
    directNewGoods.setSQL(kDirectNewGoodsSql);
    // New goods of a row that goes to a list written directly are written by the same call as the row.
    const bool deferGoods = std::count(direct.begin(), direct.end(), 1) > 0;

    std::map<qint64, TStagedList> written;
    auto externalLine = [&](const Row &r, int rowNo) {
        const QString fields[] = {
            r.Code,
            QString::number(r.IDPrice),
            QString::number(r.IDGoods),
            r.IDProducer ? QString::number(r.IDProducer) : QString(),
            kwFormatFloat(QStringLiteral("############.####"), r.Price),
            patternNumber(QStringLiteral("############.####"), r.PriceFirst),
            r.NDS ? QString::number(r.NDS) : QString(),
            r.ShelfLife.isNull() ? QString() : r.ShelfLife.toQDate().toString(QStringLiteral("dd.MM.yyyy")),
            patternNumber(QStringLiteral("############.####"), r.PriceRTL),
            patternNumber(QStringLiteral("############.#####"), r.ExRate),
            r.IDValuta ? QString::number(r.IDValuta) : QString(),
            patternNumber(QStringLiteral("############.######"), r.Quantity),
            r.MinAmount ? QString::number(r.MinAmount) : QString(),
        };
        QString line;
        line.reserve(13 * kExternalFieldWidth + 2);
        for (const QString &f : fields) {
            // A longer value would shift every later field of the line.
            if (f.size() > kExternalFieldWidth)
                throw kw::Exception(QStringLiteral("Значение длиннее 30 символов в строке %1: %2").arg(rowNo).arg(f));
            line += f.leftJustified(kExternalFieldWidth, QLatin1Char(' '));
        }
        line += QStringLiteral("\r\n");
        lines += kw::toWin1251(line);
        TStagedList &list = written[r.IDPrice];
        ++list.Rows;
        list.PriceSum += tenThousandths(fields[4]);
    };

    const bool joinVat = !Field_price_first_with_nds.isEmpty() && !Field_NDS.isEmpty();
    int rowNo = 0;
    for (copy->First(); !copy->Eof(); copy->Next()) {
        ++rowNo;
        // Each cell is read once per row.
        const QString code = cCode.Text(), name = cName.Text(), codeGoods = cCodeGoods.Text(),
                      producerName = cProducer.Text(), codeProducer = cCodeProducer.Text(),
                      countryName = cCountry.Text(), codeCountry = cCodeCountry.Text();
        // A value longer than its column is named here, before the database refuses it.
        checkLength(code, limits.PriceCode, Field_Code, rowNo);
        if (!name.isEmpty())
            checkLength(codeGoods, limits.GoodsCode, Field_Code_Goods, rowNo);
        checkLength(name, limits.GoodsName, Field_Name_Goods, rowNo);
        if (!producerName.isEmpty())
            checkLength(codeProducer, limits.ProducerCode, Field_Code_Producer, rowNo);
        checkLength(producerName, limits.ProducerName, Field_Name_producer, rowNo);
        if (!countryName.isEmpty())
            checkLength(codeCountry, limits.CountryCode, Field_Code_country, rowNo);
        checkLength(countryName, limits.CountryName, Field_Name_country, rowNo);
        const qint64 country = FResolver.Country(codeCountry, FirstUpperCase(countryName));
        const qint64 producer = FResolver.Producer(codeProducer, FirstUpperCase(producerName), country);
        TDeferredRow newGoods;
        const qint64 goods = deferGoods ? FResolver.Goods(codeGoods, FirstUpperCase(name), producer, newGoods)
                                        : FResolver.Goods(codeGoods, FirstUpperCase(name), producer);

        Row r;
        r.Code = cCode.Named() ? code : QString();
        r.IDGoods = goods;
        r.IDProducer = producer;
        r.NDS = cNds.Named() ? wholeNumber(cNds.Text()) : 0;
        if (cFirst.Named())
            r.PriceFirst = StrToFloatProtected(cFirst.Text(), 0);
        else if (joinVat)
            r.PriceFirst = kwRoundTo(StrToFloatProtected(cFirstWithNds.Text(), 0) / (1.0 + double(r.NDS) / 100.0), -2);
        r.ShelfLife = cShelf.Named() ? StrToDateProtected(cShelf.Text(), TDateTime()) : TDateTime();
        r.ExRate = cExRate.Named() ? StrToFloatProtected(cExRate.Text(), 0) : 0;
        r.IDValuta = cValuta.Named() ? wholeNumber(cValuta.Text()) : 0;
        r.MinAmount = cMinAmount.Named() ? wholeNumber(cMinAmount.Text()) : 0;

        for (int j = 0; j < FPricesCount; ++j) {
            FCurrentPrice = j;
            const TSourceColumn &price = cPrice[size_t(j)], &rtl = cRTL[size_t(j)], &qty = cQty[size_t(j)];
            r.IDPrice = ArrIDS_Price[size_t(j)];
            // A price cell that is no number is refused, not read for the digits it holds.
            const QString priceText = price.Named() ? price.Text() : cWithout.Text();
            if (!priceText.trimmed().isEmpty() && !priceCellIsNumber(priceText)) {
                FReport.Skipped(notNumberReason(), rowNo);
                continue;
            }
            if (price.Named())
                r.Price = StrToFloatProtected(priceText, 0);
            else
                r.Price = kwRoundTo(StrToFloatProtected(priceText, 0) * (double(r.NDS) / 100.0 + 1.0), -2);
            if (r.Price == 0) {
                FReport.Skipped(noPriceReason(), rowNo);
                continue;
            }
            if (r.Price < 0) {
                FReport.Skipped(negativeReason(), rowNo);
                continue;
            }
            ++stagedPerList[size_t(j)];
            FReport.Loaded();
            r.PriceRTL = rtl.Named() ? StrToFloatProtected(rtl.Text(), 0) : 0;
            r.Quantity = qty.Named() ? StrToFloatProtected(qty.Text(), 0) : 0;
            if (external) {
                externalLine(r, rowNo);
                continue;
            }
            // New goods go with the row to a list written directly, else they are written first.
            const bool withGoods = newGoods.Pending && direct[size_t(j)];
            if (newGoods.Pending && !withGoods)
                r.IDGoods = FResolver.WriteDeferred(newGoods);
            kw::fb::Query &q = withGoods ? directNewGoods : direct[size_t(j)] ? directRow : stage;
            q.close();
            int p = 0;
            if (withGoods) {
                q.setParam(p++, newGoods.HasCode ? kw::Variant(newGoods.Code) : kw::Variant::null());
                q.setParam(p++, newGoods.ParentNull ? kw::Variant::null() : kw::Variant(newGoods.Parent));
                q.setParam(p++, newGoods.Name);
            }
            q.setParam(p++, r.IDPrice);
            q.setParam(p++, r.Code.isEmpty() ? kw::Variant::null() : kw::Variant(r.Code));
            if (!withGoods)
                q.setParam(p++, r.IDGoods);
            q.setParam(p++, nullIfZero(r.IDProducer));
            q.setParam(p++, r.Price);
            q.setParam(p++, r.PriceFirst);
            q.setParam(p++, r.NDS);
            // An unreadable (zero) date is staged as no date.
            q.setParam(p++, !cShelf.Named() || cShelf.IsNull() || r.ShelfLife.isNull() ? kw::Variant::null()
                                                                                        : kw::Variant(r.ShelfLife));
            q.setParam(p++, !cExRate.Named() || cExRate.IsNull() ? kw::Variant(1.0) : kw::Variant(r.ExRate));
            q.setParam(p++, !cValuta.Named() || cValuta.IsNull() ? kw::Variant::null() : kw::Variant(r.IDValuta));
            q.setParam(p++, !rtl.Named() || rtl.IsNull() ? kw::Variant(0.0) : kw::Variant(r.PriceRTL));
            q.setParam(p++, !qty.Named() || qty.IsNull() ? kw::Variant(0.0) : kw::Variant(r.Quantity));
            q.setParam(p++, !cMinAmount.Named() || cMinAmount.IsNull() ? kw::Variant::null()
                                                                        : kw::Variant(r.MinAmount));
            q.execQuery();
            if (withGoods) {
                r.IDGoods = q.asInt64(0);
                FResolver.Written(newGoods, r.IDGoods, q.isNull(1) ? QString() : q.asString(1));
                q.close();
            }
        }
        // Goods of a row that no list took are written as well.
        if (newGoods.Pending)
            FResolver.WriteDeferred(newGoods);
        session.StepProgress();
    }
    stage.close();
    directRow.close();
    directNewGoods.close();

    // A list that would get no row at all would be emptied: nothing is changed.
    for (int j = 0; j < FPricesCount; ++j)
        if (stagedPerList[size_t(j)] == 0)
            throw kw::Exception(QStringLiteral("В прайс-лист с ID %1 не попала ни одна строка (%2). Загрузка "
                                               "остановлена, прайс-лист не изменён.")
                                    .arg(QString::number(ArrIDS_Price[size_t(j)]), FReport.Reasons()));

    TStagedFile staged;
    if (external)
        staged = writeStagingFile(stagingFilePath(), lines);

    session.SetLine(QStringLiteral("Обработка прайс-листов в базе"));
    session.HideProgress();
    {
        // The lists written directly, told in the procedure's words.
        std::vector<qint64> directIds;
        for (int j = 0; j < FPricesCount; ++j)
            if (direct[size_t(j)] && std::find(directIds.begin(), directIds.end(), ArrIDS_Price[size_t(j)]) ==
                                          directIds.end())
                directIds.push_back(ArrIDS_Price[size_t(j)]);
        std::sort(directIds.begin(), directIds.end());
        for (qint64 id : directIds) {
            int rows = 0;
            for (int j = 0; j < FPricesCount; ++j)
                if (ArrIDS_Price[size_t(j)] == id)
                    rows += stagedPerList[size_t(j)];
            session.SetLine(QStringLiteral("Прайс-лист %1").arg(id));
            session.SetLine(QStringLiteral("Прайс-лист %1: строк %2, удалено 0").arg(id).arg(rows));
        }
        if (anyStaged) {
            kw::fb::Query ids(session.Database(), &tr);
            ids.setSQL(QStringLiteral("insert into temp_ids(id) values (:ID)"));
            for (int j = 0; j < FPricesCount; ++j) {
                if (direct[size_t(j)])
                    continue;
                ids.setParam(0, ArrIDS_Price[size_t(j)]);
                ids.execQuery();
                ids.close();
            }
            kw::fb::Query proc(session.Database(), &tr);
            proc.setSQL(QStringLiteral("select * from load_price_from_prices(%1) for update").arg(external ? 1 : 0));
            try {
                proc.execQuery();
                while (!proc.eof()) {
                    session.SetLine(proc.asString(0));
                    proc.next();
                }
            } catch (const kw::fb::FbError &e) {
                if (external && e.hasCode(isc_io_error) && e.serverText().contains(ExternalFileName()))
                    throw unreadableStagingFile(e);
                throw;
            }
            proc.close();
        }
    }
    if (external) {
        // The rows the server read are the rows written, from the file written.
        checkStagingFileUnchanged(stagingFilePath(), staged, lines);
        checkRowsTheServerRead(session.Database(), tr, stagingFilePath(), written);
    }

    session.SetLine(QStringLiteral("Чистка данных"));
    tr.commit();
    if (external) {
        // The server has read it: the load's rows stay in the database only.
        QString why;
        if (!removeStagingFile(stagingFilePath(), &why))
            FReport.Note(why);
    }
    // Reading the whole table lets the server collect the row versions the load replaced
    // (a load of lists that had no rows replaced none).
    if (anyStaged) {
        tr.start();
        kw::fb::Query sweep(session.Database(), &tr);
        sweep.setSQL(QStringLiteral("select count(*) from prices"));
        sweep.execQuery();
        sweep.close();
        tr.commit();
    }
    FCurrentPrice = std::max(0, FPricesCount - 1);
    reportLoad();
}

QString TPriceLoader::EmptyTableText()
{
    return QStringLiteral("Таблица пуста");
}

QString TPriceLoader::ReportHeader()
{
    return QStringLiteral("Загрузка прайс-листа");
}

void TPriceLoader::reportLoad()
{
    QStringList ids;
    for (qint64 id : ArrIDS_Price)
        ids << QString::number(id);
    try {
        TLogFile log(LogName(), false, 10000000);
        log.AddStr(QStringLiteral("Прайс-лист ID %1: ").arg(ids.join(QStringLiteral(", "))) + FReport.Line());
        if (!log.NotWritten().isEmpty())
            CreateHintE(QStringLiteral("Не удалось открыть журнал \"%1\": %2").arg(log.Filename(), log.NotWritten()),
                        ReportHeader());
    } catch (const std::exception &e) {
        // The load is committed; a log that cannot be written is only told.
        CreateHintE(QString::fromUtf8(e.what()), ReportHeader());
    }
    if (!ReportAlert)
        return;
    if (FReport.SkippedCount() > 0)
        CreateHintW(FReport.Text(), ReportHeader());
    else
        CreateHintI(FReport.Text(), ReportHeader());
}

// ---- File front ends ----------------------------------------------------------------------

loaderfront::TFrontEndParts TPriceLoader::FrontEndParts()
{
    loaderfront::TFrontEndParts parts;
    parts.ShowWait = ShowWait;
    parts.WaitText = WaitText;
    parts.OnLine = OnWaitLine;
    parts.Check = [this] { CheckFields(); };
    parts.Load = [this](TDataSet *Source) { LoadFromDataset(Source); };
    return parts;
}

KW_DEFINE_LOADER_FILE_FRONT_ENDS(TPriceLoader)

void TPriceLoader::LoadFromDialog()
{
    if (ID_Price() == 0) {
        kwMessageWarning(QStringLiteral("Необходимо указать ID прайс-листа"), QStringLiteral("!"));
        return;
    }
    loaderfront::TDialogParts parts;
    parts.Rows = QStringList{
        QStringLiteral("code=Уникальный код прайс-листа"),
        QStringLiteral("code_goods=Код товара"),
        QStringLiteral("name_goods=Наименование товара"),
        QStringLiteral("code_producer=Код производителя"),
        QStringLiteral("name_producer=Наименование производителя"),
        QStringLiteral("code_country=Код страны"),
        QStringLiteral("name_country=Наименование страны"),
        QStringLiteral("price=Цена с НДС в т.ч."),
        QStringLiteral("price_without_nds=Цена без НДС (альт.)"),
        QStringLiteral("price_first=Цена производителя без НДС"),
        QStringLiteral("price_first_with_nds=Цена производителя c НДС (альт.)"),
        QStringLiteral("nds=Ставка НДС"),
        QStringLiteral("shelf_life=Срок годности"),
        QStringLiteral("ex_rate=Курс валюты"),
        QStringLiteral("price_rtl=Рекоменд.розн.цена"),
        QStringLiteral("amount=Количество"),
        QStringLiteral("id_valuta=Валюта"),
        QStringLiteral("min_amount=Мин.упаковка"),
    };
    parts.Section = DialogSection();
    parts.Apply = [this](const loaderfront::TPassMapping &m) {
        Field_Code = m.Value(QStringLiteral("code"));
        if (m.Value(QStringLiteral("name_goods")).isEmpty())
            throw kw::Exception(m.NotGivenMessage(QStringLiteral("name_goods")));
        Field_Name_Goods = m.Value(QStringLiteral("name_goods"));
        Field_Code_Goods = m.Value(QStringLiteral("code_goods"));
        Field_Code_Producer = m.Value(QStringLiteral("code_producer"));
        Field_Name_producer = m.Value(QStringLiteral("name_producer"));
        Field_Code_country = m.Value(QStringLiteral("code_country"));
        Field_Name_country = m.Value(QStringLiteral("name_country"));
        SetField_Quantity(m.Value(QStringLiteral("amount")));
        // Each pair of alternatives is set as a whole: the one a pass does not take is
        // cleared, so a later pass never reads a column the user has unpaired.
        const QString price = m.Value(QStringLiteral("price"));
        if (!price.isEmpty()) {
            SetField_Price(price);
            Field_price_without_nds.clear();
        } else {
            const QString without = m.Value(QStringLiteral("price_without_nds"));
            if (without.isEmpty() || m.Value(QStringLiteral("nds")).isEmpty())
                throw kw::Exception(m.NotGivenMessage(QStringLiteral("price")) + QStringLiteral(" или ") +
                                    m.Quoted(QStringLiteral("price_without_nds")) + QStringLiteral(" и ") +
                                    m.Quoted(QStringLiteral("nds")));
            Field_price_without_nds = without;
            SetField_Price(QString());
        }
        const QString first = m.Value(QStringLiteral("price_first"));
        if (!first.isEmpty()) {
            Field_Price_first = first;
            Field_price_first_with_nds.clear();
        } else {
            Field_price_first_with_nds = m.Value(QStringLiteral("price_first_with_nds"));
            Field_Price_first.clear();
        }
        Field_NDS = m.Value(QStringLiteral("nds"));
        Field_SHELF_LIFE = m.Value(QStringLiteral("shelf_life"));
        Field_Ex_Rate = m.Value(QStringLiteral("ex_rate"));
        SetField_Price_RTL(m.Value(QStringLiteral("price_rtl")));
        Field_ID_VAluta = m.Value(QStringLiteral("id_valuta"));
        Field_MIN_AMOUNT = m.Value(QStringLiteral("min_amount"));
    };
    // The dialog's success alert carries the load's counts.
    parts.Load = [this](TDataSet *Source) {
        const bool alert = ReportAlert;
        ReportAlert = false;
        try {
            LoadFromDataset(Source);
        } catch (...) {
            ReportAlert = alert;
            throw;
        }
        ReportAlert = alert;
    };
    parts.Report = [this] { return FReport.Text(); };
    loaderfront::RunDialog(parts);
}
