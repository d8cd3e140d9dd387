#include "platform/printing/FR3Report.h"

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/printing/FR3Expression.h"
#include "platform/printing/QRBarcodePainter.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPxToMM = 25.4 / 96.0;

const QStringList &bandClasses()
{
    static const QStringList list{
        "TfrxReportTitle", "TfrxReportSummary", "TfrxPageHeader", "TfrxPageFooter", "TfrxHeader",
        "TfrxFooter", "TfrxMasterData", "TfrxDetailData", "TfrxSubdetailData", "TfrxGroupHeader",
        "TfrxGroupFooter", "TfrxChild", "TfrxColumnHeader", "TfrxColumnFooter", "TfrxOverlay"};
    return list;
}

const QStringList &objectClasses()
{
    static const QStringList list{"TfrxMemoView", "TfrxSysMemoView", "TfrxLineView",   "TfrxShapeView",
                                  "TfrxPictureView", "TfrxRichView", "TfrxBarCodeView"};
    return list;
}

// Classes that may stand in a document beside bands and objects.
const QStringList &containerClasses()
{
    static const QStringList list{"TfrxReport", "TfrxReportPage", "TfrxDataPage", "TfrxFIBQuery",
                                  "TfrxFIBDatabase", "TfrxUserDataSet", "TfrxDBDataset"};
    return list;
}

QByteArray gunzip(const QByteArray &data, const QString &fileName)
{
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        throw kw::Exception(QStringLiteral("Документ %1 поврежден: не удалось распаковать").arg(fileName));
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    char buffer[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw kw::Exception(QStringLiteral("Документ %1 поврежден: сжатые данные неполны").arg(fileName));
        }
        out.append(buffer, int(sizeof buffer - zs.avail_out));
        if (out.size() > TFR3Report::MaxDocumentSize) {
            inflateEnd(&zs);
            throw kw::Exception(QStringLiteral("Документ %1 слишком велик (больше %2 МБ)")
                                    .arg(fileName)
                                    .arg(TFR3Report::MaxDocumentSize / (1024 * 1024)));
        }
    }
    inflateEnd(&zs);
    return out;
}

bool isGzip(const QByteArray &d) { return d.size() > 2 && uchar(d[0]) == 0x1f && uchar(d[1]) == 0x8b; }

bool looksLikeXml(const QByteArray &d)
{
    int i = 0;
    if (d.startsWith("\xEF\xBB\xBF"))
        i = 3;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\r' || d[i] == '\n' || d[i] == '\t'))
        ++i;
    return i < d.size() && d[i] == '<';
}

// Whether a script text does anything: only an empty main block (comments aside) is allowed.
bool scriptHasStatements(const QString &script)
{
    QString s = script;
    s.remove(QRegularExpression(QStringLiteral("\\{[^}]*\\}")));
    s.remove(QRegularExpression(QStringLiteral("\\(\\*.*?\\*\\)"), QRegularExpression::DotMatchesEverythingOption));
    s.remove(QRegularExpression(QStringLiteral("//[^\\n]*")));
    s = s.simplified().toLower();
    return !(s.isEmpty() || s == QLatin1String("begin end.") || s == QLatin1String("begin end"));
}

TColor readColor(const QString &text, TColor fallback, bool *none = nullptr)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return fallback;
    if (v == 536870911 || v == 0x1FFFFFFF) {  // no colour
        if (none)
            *none = true;
        return fallback;
    }
    if (v < 0)  // system colours: the window's
        return fallback;
    return TColor(v);
}

double num(const QXmlStreamAttributes &a, const char *name, double fallback = 0)
{
    const QStringView v = a.value(QLatin1String(name));
    if (v.isEmpty())
        return fallback;
    bool ok = false;
    const double d = v.toString().replace(u',', u'.').toDouble(&ok);
    return ok ? d : fallback;
}

QString str(const QXmlStreamAttributes &a, const char *name) { return a.value(QLatin1String(name)).toString(); }

bool flag(const QXmlStreamAttributes &a, const char *name, bool fallback)
{
    const QString v = str(a, name);
    if (v.isEmpty())
        return fallback;
    return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// Texts of objects keep line breaks as the XML's character references; a bare
// "\r\n" becomes one break.
QString textOf(const QString &raw)
{
    QString t = raw;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

QByteArray hexData(const QString &text)
{
    QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    return bytes;
}

void applyFont(TQRControl *c, const QXmlStreamAttributes &a)
{
    if (!str(a, "Font.Name").isEmpty())
        c->Font.Name = str(a, "Font.Name");
    if (!str(a, "Font.Height").isEmpty())
        c->Font.SetHeight(int(num(a, "Font.Height")));
    else if (!str(a, "Font.Size").isEmpty())
        c->Font.Size = int(num(a, "Font.Size"));
    const int style = int(num(a, "Font.Style"));
    c->Font.Bold = style & 1;
    c->Font.Italic = style & 2;
    c->Font.Underline = style & 4;
    c->Font.StrikeOut = style & 8;
    c->Font.Color = readColor(str(a, "Font.Color"), clBlack);
}

void applyFrame(TQRControl *c, const QXmlStreamAttributes &a)
{
    const QString typ = str(a, "Frame.Typ");
    int bits = 0;
    bool ok = false;
    bits = typ.toInt(&ok);
    if (!ok) {
        bits = 0;
        if (typ.contains(QLatin1String("ftLeft")))
            bits |= 1;
        if (typ.contains(QLatin1String("ftRight")))
            bits |= 2;
        if (typ.contains(QLatin1String("ftTop")))
            bits |= 4;
        if (typ.contains(QLatin1String("ftBottom")))
            bits |= 8;
    }
    c->Frame.DrawLeft = bits & 1;
    c->Frame.DrawRight = bits & 2;
    c->Frame.DrawTop = bits & 4;
    c->Frame.DrawBottom = bits & 8;
    c->Frame.Width = std::max(1, int(std::lround(num(a, "Frame.Width", 1))));
    c->Frame.Color = readColor(str(a, "Frame.Color"), clBlack);
}

// The display format of a memo applied to a value.
QString formatValue(const TQREvResult &v, const QString &kind, const QString &format)
{
    if (v.IsError() || v.IsNull || format.isEmpty())
        return v.IsNull ? QString() : v.Text();
    if (kind == QLatin1String("fkNumeric") && (v.IsNumber() || v.Kind == TQREvResultType::resString)) {
        double x = v.AsFloat();
        if (v.Kind == TQREvResultType::resString && !kw::tryStrToFloat(v.StrResult.trimmed(), x))
            return v.Text();
        if (format.contains(u'%')) {
            // %[width][.decimals]f, n (with thousands) or m (money)
            static const QRegularExpression re(QStringLiteral("%-?\\d*(?:\\.(\\d+))?([fFnNmMdDgGeE])"));
            const auto m = re.match(format);
            if (!m.hasMatch())
                return v.Text();
            const int decimals = m.captured(1).isEmpty() ? 2 : m.captured(1).toInt();
            const QChar letter = m.captured(2).at(0).toLower();
            QString text;
            if (letter == u'd')
                text = kw::intToStr(qint64(std::llround(x)));
            else if (letter == u'n' || letter == u'm')
                text = kw::floatToStrF(x, kw::FloatFormat::Number, 18, decimals);
            else
                text = kw::floatToStrF(x, kw::FloatFormat::Fixed, 18, decimals);
            return QString(format).replace(m.capturedStart(), m.capturedLength(), text);
        }
        return kw::formatFloat(format, x);
    }
    if (kind == QLatin1String("fkDateTime") && (v.IsDate || v.IsNumber()))
        return kw::formatDateTime(format, kw::TDateTime(v.AsFloat()));
    return QRFormatValue(v, QString());
}

}  // namespace

// A memo of a document: plain text with [expressions].
class TFR3Memo : public TQRCustomLabel
{
public:
    TFR3Memo(TFR3Report *document, QObject *owner) : TQRCustomLabel(owner), document_(document)
    {
        AutoSize = false;
    }
    QString Text;
    QString FormatKind;
    QString FormatString;
    bool AllowExpressions = true;

    void Prepare() override
    {
        parts_.clear();
        const QList<TFR3TextPart> pieces =
            AllowExpressions ? SplitFR3Text(Text) : QList<TFR3TextPart>{TFR3TextPart{false, Text}};
        for (const TFR3TextPart &p : pieces) {
            Part part;
            part.Text = p.Text;
            if (p.IsExpression) {
                part.Expression = std::make_shared<TFR3Expression>();
                part.Expression->Parse(p.Text);
                part.Expression->ResetAggregates();
                if (part.Expression->HasAggregates() && ParentReport())
                    ParentReport()->AddNotifyClient(this);
            }
            parts_ << part;
        }
        forgetLayout();
    }
    void Unprepare() override
    {
        if (ParentReport())
            ParentReport()->RemoveNotifyClient(this);
        parts_.clear();
    }
    QString PrintText() override
    {
        if (parts_.isEmpty() && !Text.isEmpty())
            Prepare();
        const TFR3Context ctx = document_ ? document_->Context(QRDataMaster(this)) : TFR3Context{};
        QString out;
        for (Part &p : parts_)
            out += p.Expression ? formatValue(p.Expression->Value(ctx), FormatKind, FormatString) : p.Text;
        return out;
    }
    void Print(double OfsX, double OfsY) override
    {
        TQRCustomLabel::Print(OfsX, OfsY);
        // Totals start over after each print (group and data footers).
        for (Part &p : parts_)
            if (p.Expression)
                p.Expression->ResetAggregates();
    }
    void QRNotification(QObject *Sender, TQRNotifyOperation Operation) override
    {
        if (Operation != TQRNotifyOperation::qrMasterDataAdvanced || !document_)
            return;
        for (Part &p : parts_) {
            if (!p.Expression)
                continue;
            for (const QString &band : p.Expression->AggregateBands()) {
                TQRControl *master = document_->MasterOfBand(band);
                if (master == Sender)
                    p.Expression->Accumulate(band, document_->Context(master));
            }
        }
    }
    QString DesignText() const override { return Text; }

private:
    struct Part
    {
        QString Text;
        std::shared_ptr<TFR3Expression> Expression;
    };
    QPointer<TFR3Report> document_;
    QList<Part> parts_;
};

// A bar code whose text may hold [expressions].
class TFR3BarCode : public TQRPrintable
{
public:
    TFR3BarCode(TFR3Report *document, QObject *owner) : TQRPrintable(owner), document_(document) {}
    QString Expression;
    QString Text;
    TQRBarcodeOptions Options;
    void Print(double OfsX, double OfsY) override
    {
        TQRPrinter *printer = Printer();
        if (!printer)
            return;
        TQRBarcodeOptions o = Options;
        const TFR3Context ctx = document_ ? document_->Context(QRDataMaster(this)) : TFR3Context{};
        if (!Expression.isEmpty())
            o.Code = TFR3Expression::Evaluate(Expression, ctx).Text();
        else {
            QString code;
            for (const TFR3TextPart &p : SplitFR3Text(Text))
                code += p.IsExpression ? TFR3Expression::Evaluate(p.Text, ctx).Text() : p.Text;
            o.Code = code;
        }
        QRPrintBarcode(printer->Canvas(), PageRect(OfsX, OfsY), o);
    }

private:
    QPointer<TFR3Report> document_;
};

TFR3Report::TFR3Report(QObject *parent) : QObject(parent)
{
    Clear();
}

TFR3Report::~TFR3Report() = default;

TQuickRep *TFR3Report::Report() const
{
    return report_.data();
}

void TFR3Report::Clear()
{
    owner_ = std::make_unique<QObject>();
    report_ = new TQuickRep(owner_.get());
    report_->SetName(QStringLiteral("frxReport"));
    fileName_.clear();
    variables_.clear();
    values_.clear();
    queries_.clear();
    queryResults_.clear();
    bandDataSets_.clear();
    bandDataSetOrder_.clear();
    bandMasters_.clear();
    firstMasterBand_.clear();
    totalPages_ = 0;
}

void TFR3Report::LoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.exists())
        throw kw::Exception(QStringLiteral("Файл отчета %1 не найден").arg(fileName));
    if (f.size() > MaxDocumentSize)
        throw kw::Exception(QStringLiteral("Документ %1 слишком велик (больше %2 МБ)")
                                .arg(fileName)
                                .arg(MaxDocumentSize / (1024 * 1024)));
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось открыть документ %1: %2").arg(fileName, f.errorString()));
    LoadFromData(f.readAll(), fileName);
}

QStringList TFR3Report::UnsupportedFeatures(const QByteArray &xml)
{
    QStringList out;
    auto add = [&out](const QString &s) {
        if (!out.contains(s))
            out << s;
    };
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString cls = r.name().toString();
        const QXmlStreamAttributes a = r.attributes();
        if (cls == QLatin1String("TfrxReport")) {
            if (scriptHasStatements(textOf(str(a, "ScriptText.Text"))))
                add(QStringLiteral("сценарий"));
        }
        if (cls == QLatin1String("TfrxDialogPage")) {
            add(QStringLiteral("диалоговая страница"));
            r.skipCurrentElement();
            continue;
        }
        if (cls.startsWith(QLatin1String("TfrxADO")) || cls.startsWith(QLatin1String("TfrxBDE")) ||
            cls.startsWith(QLatin1String("TfrxDBX")) || cls.startsWith(QLatin1String("TfrxIBX"))) {
            add(QStringLiteral("компонент %1").arg(cls));
            continue;
        }
        if (cls.startsWith(QLatin1String("Tfrx")) && !containerClasses().contains(cls) &&
            !bandClasses().contains(cls) && !objectClasses().contains(cls)) {
            add(QStringLiteral("объект %1").arg(cls));
            continue;
        }
        for (const QXmlStreamAttribute &attr : a) {
            const QString name = attr.name().toString();
            if (name.size() > 2 && name.startsWith(QLatin1String("On")) && name[2].isUpper() &&
                !attr.value().trimmed().isEmpty())
                add(QStringLiteral("обработчик %1").arg(name));
        }
    }
    return out;
}

void TFR3Report::LoadFromData(const QByteArray &raw, const QString &fileName)
{
    Clear();
    QByteArray xml = isGzip(raw) ? gunzip(raw, fileName) : raw;
    if (xml.size() > MaxDocumentSize)
        throw kw::Exception(QStringLiteral("Документ %1 слишком велик (больше %2 МБ)")
                                .arg(fileName)
                                .arg(MaxDocumentSize / (1024 * 1024)));
    if (!looksLikeXml(xml))
        throw kw::Exception(
            QStringLiteral("Документ %1 использует то, что программа не поддерживает: шифрование").arg(fileName));

    // Well-formed first: a damaged file names its line.
    {
        QXmlStreamReader r(xml);
        bool root = false;
        while (!r.atEnd()) {
            const auto t = r.readNext();
            if (t == QXmlStreamReader::DTD)
                throw kw::Exception(
                    QStringLiteral("Документ %1 поврежден: строка %2: объявление типа документа не допускается")
                        .arg(fileName)
                        .arg(r.lineNumber()));
            if (t == QXmlStreamReader::StartElement && !root) {
                root = true;
                if (r.name() != QLatin1String("TfrxReport"))
                    throw kw::Exception(QStringLiteral("Документ %1 поврежден: строка %2: это не документ отчета")
                                            .arg(fileName)
                                            .arg(r.lineNumber()));
            }
        }
        if (r.hasError())
            throw kw::Exception(
                QStringLiteral("Документ %1 поврежден: строка %2: %3").arg(fileName).arg(r.lineNumber()).arg(r.errorString()));
    }
    const QStringList unsupported = UnsupportedFeatures(xml);
    if (!unsupported.isEmpty())
        throw kw::Exception(QStringLiteral("Документ %1 использует то, что программа не поддерживает: %2")
                                .arg(fileName, unsupported.join(QStringLiteral(", "))));

    fileName_ = fileName;
    QObject *owner = owner_.get();
    TQuickRep *rep = report_;
    bool pageRead = false;

    struct PendingBand
    {
        QString cls;
        QXmlStreamAttributes attrs;
        double top = 0;
        TQRCustomBand *band = nullptr;
    };
    QList<PendingBand> bands;
    TQRCustomBand *currentBand = nullptr;

    QXmlStreamReader r(xml);
    QStringList stack;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::EndElement) {
            if (!stack.isEmpty())
                stack.removeLast();
            if (bandClasses().contains(r.name().toString()))
                currentBand = nullptr;
            continue;
        }
        if (t != QXmlStreamReader::StartElement)
            continue;
        const QString cls = r.name().toString();
        const QXmlStreamAttributes a = r.attributes();
        const QString parentCls = stack.isEmpty() ? QString() : stack.last();
        stack << cls;

        if (cls == QLatin1String("item") && parentCls == QLatin1String("Variables")) {
            const QString name = str(a, "Name");
            // Names that begin with a blank are categories of the designer's list.
            if (!name.isEmpty() && !name.startsWith(u' '))
                variables_ << qMakePair(name, str(a, "Value"));
            continue;
        }
        if (cls == QLatin1String("TfrxFIBQuery")) {
            const QString user = str(a, "UserName").isEmpty() ? str(a, "Name") : str(a, "UserName");
            QString sql = str(a, "SQL.Text");
            if (sql.isEmpty())
                sql = str(a, "SQL");
            queries_ << qMakePair(user, textOf(sql));
            continue;
        }
        if (cls == QLatin1String("TfrxReportPage")) {
            if (pageRead) {
                // Later pages of a document continue after the first.
                continue;
            }
            pageRead = true;
            const double w = num(a, "PaperWidth", 210), h = num(a, "PaperHeight", 297);
            const bool landscape = str(a, "Orientation") == QLatin1String("poLandscape");
            rep->Page.Orientation = landscape ? TQROrientation::poLandscape : TQROrientation::poPortrait;
            const QSizeF portrait(std::min(w, h), std::max(w, h));
            rep->Page.PaperSize = QRPaperSizeOf(portrait);
            rep->Page.WidthMM = portrait.width();
            rep->Page.LengthMM = portrait.height();
            rep->Page.LeftMarginMM = num(a, "LeftMargin", 10);
            rep->Page.RightMarginMM = num(a, "RightMargin", 10);
            rep->Page.TopMarginMM = num(a, "TopMargin", 10);
            rep->Page.BottomMarginMM = num(a, "BottomMargin", 10);
            // The document's title comes above its page header on the first page
            // unless the page says otherwise.
            rep->Options.TitleBeforeHeader = flag(a, "TitleBeforeHeader", true);
            rep->Page.Columns = std::max(1, int(num(a, "Columns", 1)));
            if (rep->Page.Columns > 1) {
                const double colWidth = num(a, "ColumnWidth", 0);
                const double printable = rep->Page.PrintableWidthMM();
                if (colWidth > 0)
                    rep->Page.ColumnSpaceMM =
                        std::max(0.0, (printable - colWidth * rep->Page.Columns) / (rep->Page.Columns - 1));
            }
            continue;
        }
        if (bandClasses().contains(cls)) {
            PendingBand pb;
            pb.cls = cls;
            pb.attrs = a;
            pb.top = num(a, "Top");
            TQRCustomBand *band = nullptr;
            if (cls == QLatin1String("TfrxGroupHeader"))
                band = new TQRGroup(owner);
            else if (cls == QLatin1String("TfrxDetailData") || cls == QLatin1String("TfrxSubdetailData"))
                band = new TQRSubDetail(owner);
            else if (cls == QLatin1String("TfrxChild"))
                band = new TQRChildBand(owner);
            else
                band = new TQRBand(owner);
            band->SetName(str(a, "Name"));
            band->SetParent(rep);
            QRectF b = band->BoundsMM();
            b.setHeight(num(a, "Height") * kPxToMM);
            band->SetBoundsMM(b);
            band->ForceNewPage = flag(a, "StartNewPage", false);
            band->Enabled = flag(a, "Visible", true);
            applyFrame(band, a);
            pb.band = band;
            bands << pb;
            currentBand = band;
            continue;
        }
        if (objectClasses().contains(cls)) {
            if (!currentBand) {
                // Objects placed on the page itself are not printed by bands.
                continue;
            }
            const QRectF bounds(num(a, "Left") * kPxToMM, num(a, "Top") * kPxToMM, num(a, "Width") * kPxToMM,
                                num(a, "Height") * kPxToMM);
            TQRPrintable *e = nullptr;
            if (cls == QLatin1String("TfrxMemoView") || cls == QLatin1String("TfrxSysMemoView")) {
                auto *m = new TFR3Memo(this, owner);
                m->Text = textOf(str(a, "Text"));
                m->FormatKind = str(a, "DisplayFormat.Kind");
                m->FormatString = str(a, "DisplayFormat.FormatStr");
                if (m->FormatKind.isEmpty() && !m->FormatString.isEmpty())
                    m->FormatKind = QStringLiteral("fkNumeric");
                m->WordWrap = flag(a, "WordWrap", true);
                m->AllowExpressions = flag(a, "AllowExpressions", true);
                const QString stretch = str(a, "StretchMode");
                m->AutoStretch = flag(a, "StretchMode", false) || stretch == QLatin1String("smActualHeight") ||
                                 stretch == QLatin1String("smMaxHeight");
                const QString align = str(a, "HAlign");
                m->Alignment = align == QLatin1String("haRight")    ? TQRAlignment::taRightJustify
                               : align == QLatin1String("haCenter") ? TQRAlignment::taCenter
                                                                    : TQRAlignment::taLeftJustify;
                applyFont(m, a);
                applyFrame(m, a);
                bool none = false;
                const QString fill = str(a, "Fill.BackColor").isEmpty() ? str(a, "Color") : str(a, "Fill.BackColor");
                m->Color = readColor(fill.isEmpty() ? QStringLiteral("536870911") : fill, clWhite, &none);
                m->Transparent = none;
                e = m;
            } else if (cls == QLatin1String("TfrxLineView")) {
                auto *s = new TQRShape(owner);
                const bool vertical = std::abs(num(a, "Width")) < std::abs(num(a, "Height"));
                s->Shape = vertical ? TQRShapeType::qrsVertLine : TQRShapeType::qrsHorLine;
                s->Pen.Width = std::max(1, int(std::lround(num(a, "Frame.Width", 1))));
                s->Pen.Color = readColor(str(a, "Frame.Color"), clBlack);
                s->Transparent = true;
                QRectF lb = bounds.normalized();
                if (vertical)
                    lb.setWidth(std::max(lb.width(), 0.5));
                else
                    lb.setHeight(std::max(lb.height(), 0.5));
                s->SetParent(currentBand);
                s->SetBoundsMM(lb);
                s->SetName(str(a, "Name"));
                continue;
            } else if (cls == QLatin1String("TfrxShapeView")) {
                auto *s = new TQRShape(owner);
                const QString kind = str(a, "Shape");
                s->Shape = kind == QLatin1String("skEllipse")       ? TQRShapeType::qrsCircle
                           : kind == QLatin1String("skRoundRectangle") ? TQRShapeType::qrsRoundRect
                           : kind == QLatin1String("skDiagonal1")   ? TQRShapeType::qrsRightDiagonal
                           : kind == QLatin1String("skDiagonal2")   ? TQRShapeType::qrsLeftDiagonal
                                                                    : TQRShapeType::qrsRectangle;
                s->Pen.Width = std::max(1, int(std::lround(num(a, "Frame.Width", 1))));
                s->Pen.Color = readColor(str(a, "Frame.Color"), clBlack);
                bool none = false;
                s->Brush.Color = readColor(str(a, "Color"), clWhite, &none);
                s->Brush.Style = none || str(a, "Color").isEmpty() ? TQRBrushStyle::bsClear : TQRBrushStyle::bsSolid;
                s->Transparent = s->Brush.Style == TQRBrushStyle::bsClear;
                e = s;
            } else if (cls == QLatin1String("TfrxPictureView")) {
                auto *img = new TQRImage(owner);
                QByteArray bytes = hexData(str(a, "Picture.PropData"));
                // The stored picture may carry its class name in front: find the picture itself.
                QImage picture;
                for (const char *magic : {"\x89PNG", "\xFF\xD8\xFF", "BM", "GIF8"}) {
                    const int at = bytes.indexOf(magic);
                    if (at >= 0 && picture.loadFromData(bytes.mid(at)))
                        break;
                }
                if (!picture.isNull())
                    img->SetPicture(picture);
                img->Stretch = flag(a, "Stretched", true);
                img->Center = flag(a, "Center", false);
                img->Transparent = true;
                e = img;
            } else if (cls == QLatin1String("TfrxRichView")) {
                auto *rich = new TQRRichText(owner);
                QByteArray rtf = hexData(str(a, "RichEdit.PropData"));
                const int at = rtf.indexOf("{\\rtf");
                if (at >= 0) {
                    try {
                        rich->SetRtf(rtf.mid(at));
                    } catch (const kw::Exception &) {
                        // A damaged text prints nothing; the rest of the document still prints.
                    }
                }
                rich->AutoStretch = str(a, "StretchMode").startsWith(QLatin1String("sm")) &&
                                    str(a, "StretchMode") != QLatin1String("smDontStretch");
                e = rich;
            } else if (cls == QLatin1String("TfrxBarCodeView")) {
                auto *bc = new TFR3BarCode(this, owner);
                bc->Expression = str(a, "Expression");
                bc->Text = textOf(str(a, "Text"));
                const QString type = str(a, "BarType");
                static const QList<QPair<QString, TQRBarcodeType>> types{
                    {"bcCodeEAN13", TQRBarcodeType::bcEAN_13},   {"bcCodeEAN8", TQRBarcodeType::bcEAN_8},
                    {"bcCodeUPC_A", TQRBarcodeType::bcUPC_A},    {"bcCodeUPC_E0", TQRBarcodeType::bcUPC_E},
                    {"bcCode2_5_interleaved", TQRBarcodeType::bcInterleaved2of5},
                    {"bcCodeCodabar", TQRBarcodeType::bcCodabar}, {"bcCode39", TQRBarcodeType::bcCode39},
                    {"bcCode93", TQRBarcodeType::bcCode93},       {"bcCode128", TQRBarcodeType::bcCode128},
                    {"bcCode128B", TQRBarcodeType::bcCode128}};
                for (const auto &p : types)
                    if (p.first.compare(type, Qt::CaseInsensitive) == 0)
                        bc->Options.Type = p.second;
                bc->Options.AddCheckChar = flag(a, "CalcCheckSum", false);
                bc->Options.ShowCode = flag(a, "ShowText", true);
                e = bc;
            }
            if (e) {
                e->SetName(str(a, "Name"));
                e->Enabled = flag(a, "Visible", true);
                e->SetParent(currentBand);
                e->SetBoundsMM(bounds);
            }
            continue;
        }
    }

    // Bands in the order they stand on the page.
    std::stable_sort(bands.begin(), bands.end(), [](const PendingBand &x, const PendingBand &y) { return x.top < y.top; });
    auto findBand = [&](const QString &name) -> TQRCustomBand * {
        for (const PendingBand &pb : bands)
            if (pb.band->Name().compare(name, Qt::CaseInsensitive) == 0)
                return pb.band;
        return nullptr;
    };
    TQRCustomBand *summary = nullptr;
    TQRCustomBand *masterFooter = nullptr;
    TQRControl *lastData = rep;  // the data band above, for headers, footers and groups
    QList<TQRGroup *> openGroups;
    TQRSubDetail *lastSub = nullptr;
    for (PendingBand &pb : bands) {
        TQRCustomBand *b = pb.band;
        const QString &cls = pb.cls;
        const QString dsName = str(pb.attrs, "DataSetName");
        auto *plain = qobject_cast<TQRBand *>(b);
        if (cls == QLatin1String("TfrxReportTitle"))
            plain->BandType = TQRBandType::rbTitle;
        else if (cls == QLatin1String("TfrxReportSummary")) {
            plain->BandType = TQRBandType::rbSummary;
            summary = b;
        } else if (cls == QLatin1String("TfrxPageHeader")) {
            plain->BandType = TQRBandType::rbPageHeader;
            rep->Options.FirstPageHeader = flag(pb.attrs, "PrintOnFirstPage", true);
        } else if (cls == QLatin1String("TfrxPageFooter")) {
            plain->BandType = TQRBandType::rbPageFooter;
            rep->Options.LastPageFooter = flag(pb.attrs, "PrintOnLastPage", true);
        } else if (cls == QLatin1String("TfrxColumnHeader"))
            plain->BandType = TQRBandType::rbColumnHeader;
        else if (cls == QLatin1String("TfrxColumnFooter"))
            plain->BandType = TQRBandType::rbPageFooter;
        else if (cls == QLatin1String("TfrxOverlay"))
            plain->BandType = TQRBandType::rbOverlay;
        else if (cls == QLatin1String("TfrxMasterData")) {
            plain->BandType = TQRBandType::rbDetail;
            bandDataSets_.insert(QString(), dsName);
            bandDataSetOrder_ << dsName;
            bandMasters_.insert(b->Name().toLower(), rep);
            if (firstMasterBand_.isEmpty())
                firstMasterBand_ = b->Name().toLower();
            lastData = rep;
        } else if (auto *sd = qobject_cast<TQRSubDetail *>(b)) {
            sd->BandType = TQRBandType::rbSubDetail;
            sd->Master = lastSub && cls == QLatin1String("TfrxSubdetailData") ? static_cast<TQRControl *>(lastSub)
                                                                             : rep;
            bandDataSets_.insert(b->Name(), dsName);
            bandDataSetOrder_ << dsName;
            bandMasters_.insert(b->Name().toLower(), sd);
            lastSub = sd;
            lastData = sd;
        } else if (auto *g = qobject_cast<TQRGroup *>(b)) {
            g->BandType = TQRBandType::rbGroupHeader;
            g->Expression = str(pb.attrs, "Condition");
            g->Master = lastSub ? static_cast<TQRControl *>(lastSub) : rep;
            openGroups.prepend(g);
        } else if (cls == QLatin1String("TfrxGroupFooter")) {
            plain->BandType = TQRBandType::rbGroupFooter;
            for (TQRGroup *g : openGroups)
                if (!g->FooterBand) {
                    g->FooterBand = b;
                    break;
                }
        } else if (cls == QLatin1String("TfrxHeader")) {
            plain->BandType = TQRBandType::rbGroupHeader;
            pb.attrs.append(QStringLiteral("kwHeader"), QStringLiteral("1"));
        } else if (cls == QLatin1String("TfrxFooter")) {
            plain->BandType = TQRBandType::rbGroupFooter;
            pb.attrs.append(QStringLiteral("kwFooter"), QStringLiteral("1"));
        }
        Q_UNUSED(lastData);
    }
    // Headers and footers belong to the data band next below and above them.
    for (int i = 0; i < bands.size(); ++i) {
        PendingBand &pb = bands[i];
        if (pb.cls == QLatin1String("TfrxHeader")) {
            TQRCustomBand *data = nullptr;
            for (int j = i + 1; j < bands.size() && !data; ++j)
                if (bands[j].cls == QLatin1String("TfrxMasterData") || qobject_cast<TQRSubDetail *>(bands[j].band))
                    data = bands[j].band;
            if (auto *sd = qobject_cast<TQRSubDetail *>(data))
                sd->HeaderBand = pb.band;
            else
                qobject_cast<TQRBand *>(pb.band)->BandType = TQRBandType::rbColumnHeader;
        } else if (pb.cls == QLatin1String("TfrxFooter")) {
            TQRCustomBand *data = nullptr;
            for (int j = i - 1; j >= 0 && !data; --j)
                if (bands[j].cls == QLatin1String("TfrxMasterData") || qobject_cast<TQRSubDetail *>(bands[j].band))
                    data = bands[j].band;
            if (auto *sd = qobject_cast<TQRSubDetail *>(data))
                sd->FooterBand = pb.band;
            else
                masterFooter = pb.band;
        }
    }
    // The master footer prints after the last record, before the summary.
    if (masterFooter) {
        auto *plain = qobject_cast<TQRBand *>(masterFooter);
        plain->BandType = TQRBandType::rbSummary;
        if (summary) {
            // The summary follows as the footer's child.
            auto *child = new TQRChildBand(owner);
            child->SetName(summary->Name() + QStringLiteral("_"));
            child->SetParent(rep);
            child->SetBoundsMM(summary->BoundsMM());
            child->ParentBand = masterFooter;
            const auto controls = summary->Controls();
            for (TQRControl *c : controls) {
                const QRectF cb = c->BoundsMM();
                c->SetParent(child);
                c->SetBoundsMM(cb);
            }
            delete summary;
            bands.erase(std::remove_if(bands.begin(), bands.end(), [summary](const PendingBand &p) { return p.band == summary; }),
                        bands.end());
        }
    }
    // Child bands.
    for (const PendingBand &pb : bands) {
        const QString childName = str(pb.attrs, "Child");
        if (childName.isEmpty())
            continue;
        if (auto *child = qobject_cast<TQRChildBand *>(findBand(childName)))
            child->ParentBand = pb.band;
    }
    // Group conditions are expressions of the document's language.
    for (const PendingBand &pb : bands)
        if (auto *g = qobject_cast<TQRGroup *>(pb.band)) {
            auto condition = std::make_shared<TFR3Expression>();
            condition->Parse(g->Expression);
            QPointer<TQRGroup> group(g);
            g->ValueOf = [this, condition, group] {
                return condition->Value(Context(group ? group->Master.data() : nullptr));
            };
        }
    usesTotalPages_ = xml.contains("TotalPages#");
}

void TFR3Report::SetDataSet(const QString &userName, TDataSet *dataSet)
{
    if (dataSet)
        dataSets_.insert(userName.toLower(), dataSet);
    else
        dataSets_.remove(userName.toLower());
}

TDataSet *TFR3Report::DataSet(const QString &userName) const
{
    return dataSets_.value(userName.toLower(), nullptr);
}

QStringList TFR3Report::DataSetNames() const
{
    QStringList out;
    for (const QString &n : bandDataSetOrder_)
        if (!n.isEmpty() && !out.contains(n, Qt::CaseInsensitive))
            out << n;
    for (const auto &q : queries_)
        if (!out.contains(q.first, Qt::CaseInsensitive))
            out << q.first;
    return out;
}

void TFR3Report::SetVariable(const QString &name, const QString &expression)
{
    values_.remove(name.toLower());
    for (auto &v : variables_)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
            v.second = expression;
            return;
        }
    variables_ << qMakePair(name, expression);
}

void TFR3Report::SetVariableValue(const QString &name, const TQREvResult &value)
{
    SetVariable(name, value.Text());
    values_.insert(name.toLower(), std::make_shared<TQREvResult>(value));
}

QString TFR3Report::Variable(const QString &name) const
{
    for (const auto &v : variables_)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0)
            return v.second;
    return QString();
}

QStringList TFR3Report::VariableNames() const
{
    QStringList out;
    for (const auto &v : variables_)
        out << v.first;
    return out;
}

TQREvResult TFR3Report::VariableValue(const QString &name)
{
    TQREvResult out;
    if (!Context().Variable(name, out))
        return TQREvResult::Error(QStringLiteral("Неизвестная переменная: %1").arg(name));
    return out;
}

TFR3Context TFR3Report::Context(TQRControl *master)
{
    TFR3Context ctx;
    ctx.Field = [this](const QString &dataSet, const QString &field, TQREvResult &out) {
        TDataSet *ds = DataSet(dataSet);
        if (!ds)
            return false;
        const TField *f = ds->Active() ? ds->FindField(field) : nullptr;
        if (!f)
            return false;
        out = QRFieldValue(f);
        return true;
    };
    ctx.Variable = [this](const QString &name, TQREvResult &out) {
        if (const auto value = values_.constFind(name.toLower()); value != values_.constEnd()) {
            out = **value;
            return true;
        }
        for (const auto &v : variables_)
            if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
                if (v.second.trimmed().isEmpty()) {
                    out = TQREvResult::Str(QString());
                    return true;
                }
                if (variableDepth_ > 32) {
                    out = TQREvResult::Error(QStringLiteral("Переменная %1 ссылается сама на себя").arg(name));
                    return true;
                }
                ++variableDepth_;
                out = TFR3Expression::Evaluate(v.second, Context());
                --variableDepth_;
                return true;
            }
        return false;
    };
    if (report_) {
        ctx.Page = std::max(1, report_->PageNumber());
        ctx.Line = report_->RecordNumber();
    }
    Q_UNUSED(master);
    ctx.TotalPages = totalPages_;
    return ctx;
}

TQRControl *TFR3Report::MasterOfBand(const QString &bandName) const
{
    const QString key = bandName.isEmpty() ? firstMasterBand_ : bandName.toLower();
    return bandMasters_.value(key, report_.data());
}

void TFR3Report::runQueries()
{
    for (const auto &q : queries_) {
        if (DataSet(q.first))
            continue;
        if (!QueryRunner)
            throw kw::Exception(
                QStringLiteral("Документ %1: запрос %2 выполнить негде (нет базы данных)").arg(fileName_, q.first));
        std::unique_ptr<TDataSet> ds = QueryRunner(q.first, q.second);
        if (!ds)
            continue;
        SetDataSet(q.first, ds.get());
        queryResults_.push_back(std::move(ds));
    }
}

void TFR3Report::bindData()
{
    runQueries();
    if (!report_)
        return;
    const QString master = bandDataSets_.value(QString());
    report_->DataSet = master.isEmpty() ? nullptr : DataSet(master);
    for (TQRCustomBand *b : report_->Bands())
        if (auto *sd = qobject_cast<TQRSubDetail *>(b))
            sd->DataSet = DataSet(bandDataSets_.value(sd->Name()));
    if (report_->DataSet && !report_->DataSet->Active())
        report_->DataSet->Open();
}

void TFR3Report::Prepare()
{
    bindData();
    totalPages_ = 0;
    report_->Prepare();
    if (usesTotalPages_) {
        totalPages_ = report_->QRPrinter()->PageCount();
        report_->Prepare();
    }
}

void TFR3Report::Print()
{
    if (usesTotalPages_)
        Prepare();
    else
        bindData();
    report_->Print();
}

void TFR3Report::ExportToPDF(const QString &fileName)
{
    if (usesTotalPages_)
        Prepare();
    else
        bindData();
    report_->ExportToPDF(fileName);
}
