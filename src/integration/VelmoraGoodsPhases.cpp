#include "integration/VelmoraGoodsPhases.h"

#include "core/kwOleUtils.h"
#include "core/kwStringUtils.h"
#include "grids/kwBDE.h"
#include "integration/VelmoraRunContext.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/tables/Table.h"

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace {

// The data packet an object's GetData answers: an array of byte values.
// Drops an edit or insert a failure left open.
void cancelOpenEdit(TDataSet &Table)
{
    if (Table.State() == dsEdit || Table.State() == dsInsert)
        Table.Cancel();
}

}  // namespace

void SyncVelmoraGoodsAttributes(TVelmoraRunContext &Ctx)
{
    const TVelmoraOptions &o = Ctx.Options;
    Ctx.LogHeader(QStringLiteral("Опциональный импорт параметров справочников из Kavit"));
    Ctx.LogEmpty();

    const kw::Variant object = Ctx.CreateObject(QStringLiteral("goodsattributes"));
    const auto attributes = AsDispatch(object);
    attributes->put(QStringLiteral("Active"), kw::Variant(true));
    TClientDataSet &source = Ctx.LoadData(0, attributes->call(QStringLiteral("GetData")));

    const int rows = source.RecordCount();
    Ctx.LogCount(rows);
    qint64 maxPercents = 0, liveNeed = 0, recepted = 0, nds = 0;
    Ctx.BeginLoop(rows);
    TTable &tovar = Ctx.WorkTable();
    tovar.Close();
    tovar.setIndexName(QString());
    tovar.setIndexFieldNames(QString());
    tovar.TableName = QStringLiteral("tovar");
    tovar.Open();

    // A field differing from the source's value is written; the row goes into
    // edit at the first such field only.
    auto copy = [&tovar](const QString &Target, int Value, qint64 &Counter) {
        TField &f = tovar.FieldByName(Target);
        if (f.AsInteger() == Value)
            return;
        if (tovar.State() != dsEdit)
            tovar.Edit();
        f.setAsInteger(Value);
        ++Counter;
    };

    try {
        for (source.First(); !source.Eof(); source.Next()) {
            const QString code = source.FieldByName(QStringLiteral("code")).AsString();
            if (tovar.FindKey({kw::Variant(code)})) {
                if (o.MaxPercents) {
                    int value = source.FieldByName(QStringLiteral("maxprocent")).AsInteger();
                    if (value > 30)  // the wholesaler's edition keeps its own 30 on top
                        value -= 30;
                    copy(QStringLiteral("maxprocent"), value, maxPercents);
                }
                if (o.IsLiveNeed)
                    copy(QStringLiteral("IsLiveneed"), source.FieldByName(QStringLiteral("IsLiveNeed")).AsInteger(),
                         liveNeed);
                if (o.IsRecepted)
                    copy(QStringLiteral("IsRecepted"), source.FieldByName(QStringLiteral("IsRecepted")).AsInteger(),
                         recepted);
                if (o.NDS)
                    copy(QStringLiteral("NDS"), source.FieldByName(QStringLiteral("NDS")).AsInteger(), nds);
                if (tovar.State() == dsEdit) {
                    tovar.Post();
                    BDEFlush();
                }
                cancelOpenEdit(tovar);
            }
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning())
                return;
        }
    } catch (...) {
        cancelOpenEdit(tovar);
        throw;
    }

    const QString updated = QStringLiteral("Обновлено: ");
    auto result = [&](qint64 n, const QString &ending) {
        if (n > 0)
            Ctx.Log(updated + QString::number(n) + ending);
    };
    result(maxPercents, QStringLiteral(" записей по макс.% наценки"));
    result(liveNeed, QStringLiteral(" записей по жизненно важным"));
    result(recepted, QStringLiteral(" записей по рецептурным"));
    result(nds, QStringLiteral(" записей по ставкам НДС"));
    Ctx.LogEnd();
}

// --- reference books ----------------------------------------------------------------------

namespace {

struct TVelmoraBook
{
    int TableType;
    const char16_t *LogName;
    const char16_t *VelmoraTable;
    bool EveryCode;  // false: only empty or whole-number codes are looked up in Velmora
};

constexpr int kCountries = 4, kProducers = 1, kGoods = 0;

const TVelmoraBook kBooks[] = {
    {kCountries, u"Страны", u"country", true},
    {3, u"Контрагенты", u"agents", false},
    {2, u"Органы сертификации", u"sertif", false},
    {kProducers, u"Производители", u"producer", false},
    {kGoods, u"Товары", u"tovar", true},
};

// The Velmora row whose key (its first field) is Code; false when there is none.
bool findVelmoraCode(TTable &Table, const QString &Code)
{
    const TField *key = Table.Fields(0);
    if (kw::ds::isNumericType(key->DataType())) {
        bool ok = false;
        const qint64 n = Code.trimmed().toLongLong(&ok);
        return ok && Table.FindKey({kw::Variant(n)});
    }
    return Table.FindKey({kw::Variant(Code)});
}

QString idText(double Id) { return QString::number(qint64(Id)); }

// Values of "tovar" as this program keeps them.
struct TGoodsValues
{
    int NDS, EM, DivNum, LiveNeed, Recepted, Pril, Protocol, MaxPercent;
    QString ED;

    explicit TGoodsValues(TTable &Tovar)
    {
        auto i = [&Tovar](const char *name) { return Tovar.FieldByName(QString::fromLatin1(name)).AsInteger(); };
        NDS = std::max(i("NDS"), 0);
        EM = std::max(i("EM"), 1);
        DivNum = std::max(i("DIVNUM"), 1);
        LiveNeed = i("ISLIVENEED") != 0;
        Recepted = i("ISRECEPTED") != 0;
        Pril = i("ISPRIL") != 0;
        Protocol = i("ISPROTOCOL") != 0;
        MaxPercent = std::max(i("MAXPROCENT"), 0);
        ED = Tovar.FieldByName(QStringLiteral("ED")).AsString();
    }
};

class TRefBooksPhase
{
public:
    explicit TRefBooksPhase(TVelmoraRunContext &Ctx)
        : ctx_(Ctx), object_(Ctx.CreateObject(QStringLiteral("reftable"))), ref_(AsDispatch(object_))
    {
    }

    void Run()
    {
        ctx_.LogHeader(QStringLiteral("Справочники"));
        ctx_.LogEmpty();
        for (const TVelmoraBook &book : kBooks) {
            if (!Book(book) || !ctx_.IsSyncRunning())
                return;
        }
        DeleteDeferredCountries();
    }

private:
    kw::Variant get(const QString &Name) { return ref_->get(Name); }
    void put(const QString &Name, const kw::Variant &Value) { ref_->put(Name, Value); }
    kw::Variant call(const QString &Name, const QList<kw::Variant> &Args = {}) { return ref_->call(Name, Args); }

    void openBook(int TableType)
    {
        put(QStringLiteral("Active"), kw::Variant(false));
        put(QStringLiteral("TableType"), kw::Variant(TableType));
        put(QStringLiteral("Active"), kw::Variant(true));
    }
    void copyData(int Index) { ctx_.LoadData(Index, call(QStringLiteral("GetData"))); }
    // Puts the object onto the row of this id; "not found" stops the run.
    void findId(double Id)
    {
        call(QStringLiteral("SetKey"), {kw::Variant(QStringLiteral("id")), kw::Variant(Id)});
        if (!call(QStringLiteral("FindKey")).toBool())
            throw kw::Exception(QStringLiteral("Ошибка: не найден код ") + idText(Id));
    }
    void setField(const QString &Name, const kw::Variant &Value)
    {
        put(QStringLiteral("FieldName"), kw::Variant(Name));
        put(QStringLiteral("AsVariant"), Value);
    }
    void cancelObjectEdit()
    {
        try {
            if (call(QStringLiteral("IsEditing")).toBool() || call(QStringLiteral("IsInserting")).toBool())
                call(QStringLiteral("Cancel"));
        } catch (...) {
        }
    }
    // Deletes the row of this id; a refused deletion marks it disabled
    // (unless it already is). True when it was deleted.
    bool deleteOrDisable(double Id, int IsDisabled, qint64 &Deleted, qint64 &Disabled)
    {
        findId(Id);
        try {
            call(QStringLiteral("Delete"));
            ++Deleted;
            return true;
        } catch (const kw::Exception &) {
            cancelObjectEdit();
        }
        if (IsDisabled == 0) {
            findId(Id);
            call(QStringLiteral("Edit"));
            put(QStringLiteral("FieldName"), kw::Variant(QStringLiteral("isdisabled")));
            put(QStringLiteral("AsInteger"), kw::Variant(1));
            call(QStringLiteral("Post"));
            ++Disabled;
        }
        return false;
    }

    // The id of the loaded country with this code; 0 when there is none.
    double countryId(const QString &Code)
    {
        TClientDataSet &countries = ctx_.Data(1);
        if (Code.isEmpty() || !countries.FindKey({kw::Variant(Code)}))
            return 0;
        return countries.FieldByName(QStringLiteral("ID")).AsFloat();
    }

    bool Book(const TVelmoraBook &Book)
    {
        ctx_.Log(QString::fromUtf16(Book.LogName));
        TTable &velmora = ctx_.WorkTable();
        velmora.Close();
        velmora.setIndexName(QString());
        velmora.setIndexFieldNames(QString());
        velmora.TableName = QString::fromUtf16(Book.VelmoraTable);
        velmora.Open();
        if (Book.TableType == kProducers) {
            openBook(kCountries);
            copyData(1);
            ctx_.Data(1).setIndexFieldNames(QStringLiteral("CODE"));
        }
        openBook(Book.TableType);
        copyData(0);
        TClientDataSet &rows = ctx_.Data(0);
        call(QStringLiteral("Sort"), {kw::Variant(QStringLiteral("id"))});
        rows.setIndexFieldNames(QStringLiteral("CODE"));
        ctx_.LogCount(call(QStringLiteral("RecordCount")).toInt64());
        ctx_.SetFieldNames(call(QStringLiteral("GetFieldNames")).toString());

        qint64 deleted = 0, disabled = 0, updated = 0, added = 0;
        ctx_.BeginLoop(rows.RecordCount(), QStringLiteral("Проверка удаленных и измененных"));
        for (rows.First(); !rows.Eof(); rows.Next()) {
            const QString code = rows.FieldByName(QStringLiteral("CODE")).AsString();
            const bool lookUp = Book.EveryCode || code.isEmpty() || CheckIntegerStr(code);
            if (lookUp && findVelmoraCode(velmora, code)) {
                if (Update(Book, rows, velmora))
                    ++updated;
            } else if (!ctx_.Options.NoDeleteCodes) {
                const double id = rows.FieldByName(QStringLiteral("ID")).AsFloat();
                if (Book.TableType == kCountries)
                    deferred_.push_back(id);
                else
                    deleteOrDisable(id, rows.FieldByName(QStringLiteral("ISDISABLED")).AsInteger(), deleted, disabled);
            }
            ctx_.StepProgress();
            if (!ctx_.IsSyncRunning())
                return false;
        }
        ctx_.LogResult(QStringLiteral("Удалено: "), deleted);
        ctx_.LogResult(QStringLiteral("Отключено: "), disabled);
        ctx_.LogResult(QStringLiteral("Обновлено: "), updated);
        if (!ctx_.IsSyncRunning())
            return false;

        ctx_.SetStep(QStringLiteral("Проверка новых кодов"));
        if (velmora.RecordCount() > 0) {
            ctx_.BeginLoop(velmora.RecordCount());
            for (velmora.First(); !velmora.Eof(); velmora.Next()) {
                const QString code = velmora.Fields(0)->AsString();
                if (!rows.FindKey({kw::Variant(code)})) {
                    Add(Book, code, velmora);
                    ++added;
                }
                ctx_.StepProgress();
                if (!ctx_.IsSyncRunning())
                    return false;
            }
        }
        ctx_.LogResult(QStringLiteral("Добавлено: "), added);
        ctx_.LogEnd();
        return true;
    }

    // Brings the object's row of the current copy row in line with Velmora's
    // row; true when it had to be written.
    bool Update(const TVelmoraBook &Book, TClientDataSet &Rows, TTable &Velmora)
    {
        const double id = Rows.FieldByName(QStringLiteral("ID")).AsFloat();
        bool editing = false;
        auto write = [&](const QString &Name, const kw::Variant &Value) {
            if (!editing) {
                findId(id);
                call(QStringLiteral("Edit"));
                editing = true;
            }
            setField(Name, Value);
        };
        auto text = [&Rows](const char *name) { return Rows.FieldByName(QString::fromLatin1(name)).AsString(); };
        auto integer = [&Rows](const char *name) { return Rows.FieldByName(QString::fromLatin1(name)).AsInteger(); };
        try {
            // A name stored exactly as Velmora keeps it is left alone, whatever its first letter.
            const QString name = text("NAME");
            const QString velmoraName = Velmora.FieldByName(QStringLiteral("name")).AsString();
            if (name != FirstUpperCase(velmoraName) && name != velmoraName &&
                (name != QStringLiteral("-") || !velmoraName.isEmpty()))
                write(QStringLiteral("name"), kw::Variant(velmoraName.isEmpty() ? QStringLiteral("-") : velmoraName));

            if (Book.TableType == kGoods) {
                const TGoodsValues v(Velmora);
                const struct
                {
                    const char *field;
                    int value;
                } ints[] = {{"NDS", v.NDS},           {"EM", v.EM},         {"DIVNUM", v.DivNum},
                            {"ISLIVENEED", v.LiveNeed}, {"ISRECEPTED", v.Recepted}, {"ISPRIL", v.Pril},
                            {"ISPROTOCOL", v.Protocol}};
                for (const auto &f : ints)
                    if (integer(f.field) != f.value)
                        write(QString::fromLatin1(f.field).toLower(), kw::Variant(f.value));
                if (Rows.FieldByName(QStringLiteral("MAXPROCENT")).AsFloat() != v.MaxPercent)
                    write(QStringLiteral("maxprocent"), kw::Variant(v.MaxPercent));
                const QString ed = v.ED.trimmed();
                if (text("ED") != ed)
                    write(QStringLiteral("ed"), ed.isEmpty() ? kw::Variant::null() : kw::Variant(ed));
            }

            if (Book.TableType == kProducers) {
                const double country = countryId(Velmora.FieldByName(QStringLiteral("country")).AsString());
                if (Rows.FieldByName(QStringLiteral("ID_COUNTRY")).AsFloat() != country)
                    write(QStringLiteral("id_country"), country == 0 ? kw::Variant::null() : kw::Variant(country));
            }

            const int disabledHere = integer("ISDISABLED");
            if (Book.TableType == kGoods) {
                const int notUsed = Velmora.FieldByName(QStringLiteral("notused")).AsInteger();
                if ((disabledHere != 0) != (notUsed != 0))
                    write(QStringLiteral("isdisabled"), kw::Variant(notUsed != 0 ? 1 : 0));
            } else if (disabledHere != 0) {
                write(QStringLiteral("isdisabled"), kw::Variant(0));
            }

            if (editing)
                call(QStringLiteral("Post"));
        } catch (...) {
            if (editing)
                cancelObjectEdit();
            throw;
        }
        return editing;
    }

    void Add(const TVelmoraBook &Book, const QString &Code, TTable &Velmora)
    {
        kw::VarArray values(0, call(QStringLiteral("FieldCount")).toInt() - 1);
        auto set = [&](const QString &Name, const kw::Variant &Value) {
            const int at = ctx_.FieldNameIndex(Name);
            if (at >= 0 && at <= values.highBound())
                values.at(at) = Value;
        };
        set(QStringLiteral("CODE"), kw::Variant(Code));
        const QString name = Velmora.FieldByName(QStringLiteral("name")).AsString();
        set(QStringLiteral("NAME"), kw::Variant(name.isEmpty() ? QStringLiteral("-") : name));
        if (Book.TableType == kGoods) {
            const TGoodsValues v(Velmora);
            set(QStringLiteral("NDS"), kw::Variant(v.NDS));
            set(QStringLiteral("ED"), v.ED.isEmpty() ? kw::Variant::null() : kw::Variant(v.ED));
            set(QStringLiteral("EM"), kw::Variant(v.EM));
            set(QStringLiteral("DIVNUM"), kw::Variant(v.DivNum));
            set(QStringLiteral("ISLIVENEED"), kw::Variant(v.LiveNeed));
            set(QStringLiteral("ISRECEPTED"), kw::Variant(v.Recepted));
            set(QStringLiteral("ISPRIL"), kw::Variant(v.Pril));
            set(QStringLiteral("ISPROTOCOL"), kw::Variant(v.Protocol));
            set(QStringLiteral("MAXPROCENT"), kw::Variant(v.MaxPercent));
        }
        if (Book.TableType == kProducers) {
            const double country = countryId(Velmora.FieldByName(QStringLiteral("country")).AsString());
            set(QStringLiteral("ID_COUNTRY"), country == 0 ? kw::Variant::null() : kw::Variant(country));
        }
        try {
            call(QStringLiteral("Insert"));
            call(QStringLiteral("SetRecord"), {kw::Variant(std::move(values))});
            call(QStringLiteral("Post"));
        } catch (...) {
            cancelObjectEdit();
            throw;
        }
    }

    // Countries are deleted after every book was checked: producers and
    // counterparties that refer to them are gone by then.
    void DeleteDeferredCountries()
    {
        if (deferred_.empty() || ctx_.Options.NoDeleteCodes)
            return;
        ctx_.Log(QStringLiteral("Удаление в справочнике стран"));
        openBook(kCountries);
        call(QStringLiteral("Sort"), {kw::Variant(QStringLiteral("id"))});
        qint64 deleted = 0, cancelled = 0;
        ctx_.BeginLoop(int(deferred_.size()));
        for (double id : deferred_) {
            findId(id);
            put(QStringLiteral("FieldName"), kw::Variant(QStringLiteral("ISDisabled")));
            const int isDisabled = get(QStringLiteral("AsInteger")).toInt();
            deleteOrDisable(id, isDisabled, deleted, cancelled);
            ctx_.StepProgress();
            if (!ctx_.IsSyncRunning())
                return;
        }
        if (deleted == 0 && cancelled == 0)
            ctx_.Log(QStringLiteral("- удаленией нет"));
        ctx_.LogResult(QStringLiteral("Удалено: "), deleted);
        ctx_.LogResult(QStringLiteral("Отменено: "), cancelled);
        ctx_.LogEnd();
    }

    TVelmoraRunContext &ctx_;
    kw::Variant object_;
    std::shared_ptr<kw::Dispatch> ref_;
    std::vector<double> deferred_;
};

}  // namespace

void SyncVelmoraRefBooks(TVelmoraRunContext &Ctx)
{
    TRefBooksPhase(Ctx).Run();
}

void InstallVelmoraGoodsPhases()
{
    SetVelmoraPhase(TVelmoraPhase::GoodsAttributes, &SyncVelmoraGoodsAttributes);
    SetVelmoraPhase(TVelmoraPhase::RefBooks, &SyncVelmoraRefBooks);
}
