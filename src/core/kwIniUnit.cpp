#include "core/kwIniUnit.h"

#include "core/kwStringUtils.h"
#include "platform/os/OsError.h"
#include "platform/os/RegistryStore.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/CodePages.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <zlib.h>

TkwIniFile *DefaultIniFile = nullptr;

namespace {

// The fixed form of dates in library INI files.
kw::FormatSettings iniDateSettings()
{
    kw::FormatSettings fs = kw::FormatSettings::global();
    fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.dateSeparator = u'/';
    return fs;
}

QString sectionOf(QWidget *comp)
{
    QWidget *win = comp->window();
    if (!win || win == comp)
        return QStringLiteral("common_components");
    return QString::fromLatin1(win->metaObject()->className());
}

// A colour box: a widget whose "color" property holds a QColor.
bool isColorBox(QWidget *w)
{
    const QVariant v = w->property("color");
    return v.isValid() && v.metaType() == QMetaType::fromType<QColor>();
}

int colorToInt(const QColor &c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QColor intToColor(int v)
{
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QList<QAbstractButton *> radioItems(QGroupBox *group)
{
    QList<QAbstractButton *> out;
    for (QRadioButton *b : group->findChildren<QRadioButton *>())
        out << b;
    return out;
}

bool isRadioGroup(QWidget *w)
{
    auto *g = qobject_cast<QGroupBox *>(w);
    return g && !radioItems(g).isEmpty();
}

int radioIndex(QGroupBox *group)
{
    const auto items = radioItems(group);
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return i;
    return -1;
}

void setRadioIndex(QGroupBox *group, int index)
{
    const auto items = radioItems(group);
    if (index >= 0 && index < items.size())
        items[index]->setChecked(true);
    else
        for (QAbstractButton *b : items)
            if (b->isChecked()) {
                b->setAutoExclusive(false);
                b->setChecked(false);
                b->setAutoExclusive(true);
            }
}

double numericValue(QWidget *w)
{
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        return d->value();
    return qobject_cast<QSpinBox *>(w)->value();
}

void setNumericValue(QWidget *w, double v)
{
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        d->setValue(v);
    else
        qobject_cast<QSpinBox *>(w)->setValue(int(qRound64(v)));
}

[[noreturn]] void unknownKind(QWidget *comp, const char *function)
{
    throw kw::EOsError(QStringLiteral("Данный тип компонента (") + QString::fromLatin1(comp->metaObject()->className()) +
                       QStringLiteral(") не описан в функции TkwIniFile.") + QString::fromLatin1(function));
}

int zlibLevel(TZCompressionLevel level)
{
    switch (level) {
    case zcNone:
        return 0;
    case zcFastest:
        return 1;
    case zcMax:
        return 9;
    case zcDefault:
        break;
    }
    return Z_DEFAULT_COMPRESSION;
}

QByteArray readAllFromStart(QIODevice *in)
{
    if (!in)
        throw kw::EOsError(QStringLiteral("Не указан поток"));
    in->seek(0);
    return in->readAll();
}

void writeAndRewind(QIODevice *out, const QByteArray &bytes)
{
    if (!out)
        throw kw::EOsError(QStringLiteral("Не указан поток"));
    if (out->write(bytes) != bytes.size())
        throw kw::EOsError(QStringLiteral("Ошибка записи в поток: ") + out->errorString());
    out->seek(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// TkwIniFile

TkwIniFile::TkwIniFile(const QString &FileName, bool AsFile)
    : TkwIniFile(AsFile ? std::unique_ptr<TCustomIniFile>(new TIniFile(FileName))
                        : std::unique_ptr<TCustomIniFile>(new TRegistryIniFile(FileName)))
{
}

TkwIniFile::TkwIniFile(std::unique_ptr<TCustomIniFile> inner)
    : TCustomIniFile(inner ? inner->FileName() : QString()), FIni(std::move(inner))
{
    if (!DefaultIniFile)
        DefaultIniFile = this;
}

TkwIniFile::~TkwIniFile()
{
    try {
        UpdateFile();
    } catch (...) {
        // A failing save while closing is dropped.
    }
    if (DefaultIniFile == this)
        DefaultIniFile = nullptr;
}

QString TkwIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    return FIni->ReadString(Section, Ident, Default);
}

void TkwIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    FIni->WriteString(Section, Ident, Value);
    ++FChangeCNT;
}

bool TkwIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default)
{
    return StrToBoolProtected(ReadString(Section, Ident, Default ? QStringLiteral("1") : QStringLiteral("0")));
}

TDateTime TkwIniFile::ReadDate(const QString &Section, const QString &Name, TDateTime Default)
{
    const QString text = FIni->ReadString(Section, Name, QString());
    if (text.isEmpty())
        return Default;
    TDateTime d;
    if (kw::tryStrToDate(text, d, iniDateSettings()) || kw::tryStrToDate(text, d))
        return d;
    throw kw::EConvertError(QStringLiteral("'%1' не является правильной датой").arg(text));
}

void TkwIniFile::WriteDate(const QString &Section, const QString &Name, TDateTime Value)
{
    FIni->WriteString(Section, Name, kw::formatDateTime(u"dd/mm/yyyy", Value, iniDateSettings()));
}

QStringList TkwIniFile::ReadSection(const QString &Section)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    return FIni->ReadSection(Section);
}

QStringList TkwIniFile::ReadSections()
{
    std::lock_guard<std::recursive_mutex> g(CS);
    return FIni->ReadSections();
}

QStringList TkwIniFile::ReadSectionValues(const QString &Section)
{
    return FIni->ReadSectionValues(Section);
}

void TkwIniFile::ReplaceSection(const QString &Section, const QList<QPair<QString, QString>> &Values)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    FIni->ReplaceSection(Section, Values);
    ++FChangeCNT;
}

void TkwIniFile::EraseSection(const QString &Section)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    FIni->EraseSection(Section);
    ++FChangeCNT;
}

void TkwIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    std::lock_guard<std::recursive_mutex> g(CS);
    FIni->DeleteKey(Section, Ident);
    ++FChangeCNT;
}

void TkwIniFile::UpdateFile()
{
    std::lock_guard<std::recursive_mutex> g(CS);
    const int pending = FChangeCNT;
    FChangeCNT = 0;
    if (pending > 0)
        FIni->UpdateFile();
}

int TkwIniFile::ChangeCount() const
{
    std::lock_guard<std::recursive_mutex> g(CS);
    return FChangeCNT;
}

qint64 TkwIniFile::ReadInt64(const QString &Section, const QString &Ident, qint64 Default)
{
    QString text;
    const QString missing = QStringLiteral("\x01");
    text = FIni->ReadString(Section, Ident, missing);
    if (text == missing)
        return Default;
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

void TkwIniFile::WriteInt64(const QString &Section, const QString &Ident, qint64 Value)
{
    FIni->WriteString(Section, Ident, QString::number(Value));
}

int TkwIniFile::ReadSplitter(const QString &Section, const QString &Name, int Default, int MinValue, int MaxValue)
{
    return ReadIniSplitter(FIni.get(), Section, Name, Default, MinValue, MaxValue);
}

int ReadIniSplitter(TCustomIniFile *Ini, const QString &Section, const QString &Name, int Default, int MinValue,
                    int MaxValue)
{
    int v = Ini->ReadInteger(Section, Name, Default);
    if (v <= MinValue)
        v = MinValue;
    if (v <= 1)
        v = 1;
    if (MaxValue > 0 && v >= MaxValue)
        v = MaxValue;
    return v;
}

void TkwIniFile::WriteComponent(QWidget *Comp)
{
    if (!Comp)
        throw kw::EOsError(QStringLiteral("Не указан компонент Comp в функции TkwIniFile.WriteComponent"));
    const QString section = sectionOf(Comp);
    const QString ident = Comp->objectName();
    if (auto *c = qobject_cast<QCheckBox *>(Comp))
        WriteBool(section, ident, c->isChecked());
    else if (auto *d = qobject_cast<QDateEdit *>(Comp))
        WriteDate(section, ident, TDateTime::fromQDate(d->date()));
    else if (isColorBox(Comp))
        WriteInteger(section, ident, colorToInt(Comp->property("color").value<QColor>()));
    else if (auto *cb = qobject_cast<QComboBox *>(Comp))
        WriteInteger(section, ident, cb->currentIndex());
    else if (isRadioGroup(Comp))
        WriteInteger(section, ident, radioIndex(qobject_cast<QGroupBox *>(Comp)));
    else if (auto *e = qobject_cast<QLineEdit *>(Comp))
        WriteString(section, ident, e->text());
    else if (qobject_cast<QDoubleSpinBox *>(Comp) || qobject_cast<QSpinBox *>(Comp))
        WriteFloat(section, ident, numericValue(Comp));
    else
        unknownKind(Comp, "WriteComponent");
}

void TkwIniFile::ReadComponent(QWidget *Comp)
{
    ReadComponent(Comp, kw::Variant::null());
}

void TkwIniFile::ReadComponent(QWidget *Comp, const kw::Variant &DefaultValue)
{
    if (!Comp)
        throw kw::EOsError(QStringLiteral("Не указан компонент Comp в функции TkwIniFile.ReadComponent"));
    const QString section = sectionOf(Comp);
    const QString ident = Comp->objectName();
    const bool useCurrent = DefaultValue.isEmptyOrNull();
    if (auto *c = qobject_cast<QCheckBox *>(Comp)) {
        const bool def = useCurrent ? c->isChecked() : DefaultValue.toBool();
        c->setChecked(ReadBool(section, ident, def));
    } else if (auto *d = qobject_cast<QDateEdit *>(Comp)) {
        const TDateTime def = useCurrent ? TDateTime::fromQDate(d->date()) : DefaultValue.toDateTime();
        d->setDate(ReadDate(section, ident, def).toQDate());
    } else if (isColorBox(Comp)) {
        const int def = useCurrent ? colorToInt(Comp->property("color").value<QColor>()) : DefaultValue.toInt();
        Comp->setProperty("color", intToColor(ReadInteger(section, ident, def)));
    } else if (auto *cb = qobject_cast<QComboBox *>(Comp)) {
        cb->setCurrentIndex(ReadInteger(section, ident, useCurrent ? cb->currentIndex() : DefaultValue.toInt()));
    } else if (isRadioGroup(Comp)) {
        auto *g = qobject_cast<QGroupBox *>(Comp);
        setRadioIndex(g, ReadInteger(section, ident, useCurrent ? radioIndex(g) : DefaultValue.toInt()));
    } else if (auto *e = qobject_cast<QLineEdit *>(Comp)) {
        e->setText(ReadString(section, ident, useCurrent ? e->text() : DefaultValue.toString()));
    } else if (qobject_cast<QDoubleSpinBox *>(Comp) || qobject_cast<QSpinBox *>(Comp)) {
        setNumericValue(Comp, ReadFloat(section, ident, useCurrent ? numericValue(Comp) : DefaultValue.toDouble()));
    } else {
        unknownKind(Comp, "ReadComponent");
    }
}

void TkwIniFile::Writecomponents(std::initializer_list<QWidget *> Comps)
{
    for (QWidget *c : Comps)
        WriteComponent(c);
}

void TkwIniFile::ReadComponents(std::initializer_list<QWidget *> Comps)
{
    for (QWidget *c : Comps)
        ReadComponent(c);
}

void TkwIniFile::DoTimerAutoSave(QObject *)
{
    UpdateFile();
}

// ---------------------------------------------------------------------------
// Text and streams

void IniToStrings(TCustomIniFile *Ini, QStringList &List)
{
    if (auto *mem = dynamic_cast<TMemIniFile *>(Ini)) {
        List = mem->GetStrings();
        return;
    }
    List.clear();
    for (const QString &section : Ini->ReadSections()) {
        List << u'[' + section + u']';
        List << Ini->ReadSectionValues(section);
    }
}

void StringsToIni(TCustomIniFile *Ini, const QStringList &List)
{
    if (auto *mem = dynamic_cast<TMemIniFile *>(Ini)) {
        mem->SetStrings(List);
        return;
    }
    for (const QString &section : Ini->ReadSections())
        Ini->EraseSection(section);
    TMemIniFile parsed;
    parsed.SetStrings(List);
    for (const QString &section : parsed.ReadSections())
        for (const QString &line : parsed.ReadSectionValues(section)) {
            const int eq = line.indexOf(u'=');
            Ini->WriteString(section, line.left(eq), line.mid(eq + 1));
        }
}

void ZLibCompress(QIODevice *Input, QIODevice *Output, TZCompressionLevel Level)
{
    const QByteArray in = readAllFromStart(Input);
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(in.constData()), uLong(in.size()), zlibLevel(Level));
    if (rc != Z_OK)
        throw kw::EOsError(QStringLiteral("Ошибка сжатия данных (zlib %1)").arg(rc));
    out.truncate(qsizetype(size));
    writeAndRewind(Output, out);
}

void ZLibDecompress(QIODevice *Input, QIODevice *Output, qint64 MaxOutput)
{
    const QByteArray in = readAllFromStart(Input);
    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        throw kw::EOsError(QStringLiteral("Ошибка распаковки данных"));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = uInt(in.size());
    QByteArray out;
    char chunk[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw kw::EOsError(QStringLiteral("Ошибка распаковки данных (zlib %1)").arg(rc));
        }
        out.append(chunk, qsizetype(sizeof chunk - zs.avail_out));
        if (MaxOutput > 0 && out.size() > MaxOutput) {
            inflateEnd(&zs);
            throw kw::EOsError(QStringLiteral("Ошибка распаковки данных: больше %1 байт").arg(MaxOutput));
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw kw::EOsError(QStringLiteral("Ошибка распаковки данных: поток оборван"));
        }
    }
    inflateEnd(&zs);
    writeAndRewind(Output, out);
}

void StringToCompressedStream(const QString &Text, QIODevice *Stream, TZCompressionLevel Level)
{
    QByteArray bytes = kw::toWin1251(Text);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ZLibCompress(&in, Stream, Level);
}

void ZLibDecompressToString(QIODevice *Stream, QString &Text, qint64 MaxOutput)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    ZLibDecompress(Stream, &out, MaxOutput);
    Text = kw::fromWin1251(bytes);
}

void SaveIniToStream(TCustomIniFile *Ini, QIODevice *Stream, TZCompressionLevel Level)
{
    QStringList lines;
    IniToStrings(Ini, lines);
    QString text;
    for (const QString &l : lines)
        text += l + QStringLiteral("\r\n");
    StringToCompressedStream(text, Stream, Level);
}

void LoadIniFromStream(QIODevice *Stream, TCustomIniFile *Ini)
{
    QString text;
    ZLibDecompressToString(Stream, text);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    StringsToIni(Ini, lines);
}
