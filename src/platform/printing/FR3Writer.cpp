/*
 * Saves a banded report as a report-designer XML document and tells the caller what could not be
 * carried over. ConvertQRToFR3 opens the file and hands a Writer the XML stream; the Writer goes
 * from data sets and variables to the page, its bands and the controls on them. Expressions of
 * variables, group conditions and expression controls pass through TranslateQRExpression, which
 * splits them into tokens, rewrites the tokens and has TFR3Expression parse the result. An
 * expression that fails there is written as plain text and listed in Writer::untranslated, which
 * becomes part of the returned result. Only a file that cannot be written raises an exception.
 */
#include "platform/printing/FR3Writer.h"

#include "platform/dataset/DataSet.h"
#include "platform/os/WriteFiles.h"
#include "platform/printing/FR3Expression.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QImage>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

// Pixels at 96 per inch, with 25.4 mm to the inch: about 3.78 pixels per millimetre.
constexpr double kMMToPx = 96.0 / 25.4;

// Two decimals with a point whatever the user's locale, as QString::number formats: 10 mm gives
// "37.80".
QString px(double mm) { return QString::number(mm * kMMToPx, 'f', 2); }

// The name of a data set in documents: "frDS" for the report's, "frds_" + name for others.
QString documentDataSetName(TQuickRep *report, TDataSet *ds)
{
    // A null data set counts as the report's own, so callers may pass an unset pointer and get
    // "frDS".
    if (!ds || ds == report->DataSet)
        return QStringLiteral("frDS");
    return QStringLiteral("frds_") + ds->Name;
}

// One lexical unit of a banded-report expression. For Field, text is the data set name and field
// the part after the dot; the other kinds leave field empty. Str keeps the text without its
// quotes, with doubled quotes already reduced to one.
struct QRToken
{
    enum Kind { End, Num, Str, Name, Field, Op, LParen, RParen, Comma, Bad } kind = End;
    QString text, field;
};

QRToken badToken()
{
    QRToken t;
    t.kind = QRToken::Bad;
    return t;
}

// Splits an expression from left to right. An unknown character or an unclosed bracket drops the
// tokens read so far and returns a single Bad token; an unclosed string ends the list with a Bad
// token instead. The translator refuses both, so callers need only look for Bad. Empty input gives
// an empty list.
QList<QRToken> tokenizeQR(const QString &s)
{
    QList<QRToken> out;
    int i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        QRToken t;
        // A number has to begin with a digit: in -5 the minus is an Op token of its own, and .5 is
        // refused because a leading dot matches no branch.
        if (c.isDigit()) {
            const int start = i;
            while (i < s.size() && (s[i].isDigit() || s[i] == u'.'))
                ++i;
            t.kind = QRToken::Num;
            t.text = s.mid(start, i - start);
        } else if (c == u'\'' || c == u'"') {
            QString text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == c) {
                    // A doubled quote inside a string stands for one quote character and does not
                    // end it: 'it''s' is read as it's. Only the kind of quote that opened the
                    // string can close it.
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                text += s[i++];
            }
            t.kind = closed ? QRToken::Str : QRToken::Bad;
            t.text = text;
        } else if (c == u'[') {
            // Brackets let a name hold spaces or signs, as in [Unit Price]. The text up to the
            // first closing bracket is taken whole, so a dot inside it does not make a Field.
            const int close = s.indexOf(u']', i);
            if (close < 0)
                return {badToken()};
            t.kind = QRToken::Name;
            t.text = s.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c.isLetter() || c == u'_') {
            const int start = i;
            while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_'))
                ++i;
            t.kind = QRToken::Name;
            t.text = s.mid(start, i - start);
            // A dot joins two names only when a letter, an underscore or a bracket follows.
            // Otherwise the name ends before the dot, and the next round refuses the dot as an
            // unknown character. The length test comes first because s[i + 1] is read after it.
            if (i + 1 < s.size() && s[i] == u'.' && (s[i + 1].isLetter() || s[i + 1] == u'_' || s[i + 1] == u'[')) {
                ++i;
                if (s[i] == u'[') {
                    const int close = s.indexOf(u']', i);
                    if (close < 0)
                        return {badToken()};
                    t.field = s.mid(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    const int fs = i;
                    while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_'))
                        ++i;
                    t.field = s.mid(fs, i - fs);
                }
                t.kind = QRToken::Field;
            }
        } else if (c == u'(') {
            t.kind = QRToken::LParen;
            ++i;
        } else if (c == u')') {
            t.kind = QRToken::RParen;
            ++i;
        } else if (c == u',') {
            t.kind = QRToken::Comma;
            ++i;
        } else if (QStringLiteral("+-*/=<>").contains(c)) {
            t.kind = QRToken::Op;
            t.text = c;
            ++i;
            // Joins <>, <= and >= into one token, so that the spaces put around operators later do
            // not split them.
            if (i < s.size() && ((c == u'<' && (s[i] == u'>' || s[i] == u'=')) || (c == u'>' && s[i] == u'='))) {
                t.text += s[i];
                ++i;
            }
        } else {
            return {badToken()};
        }
        out << t;
    }
    return out;
}

// Makes a string literal with single quotes, doubling those inside: it's becomes 'it''s'. It also
// turns text that failed to translate into a valid constant expression.
QString quoted(const QString &s)
{
    QString q = s;
    q.replace(u'\'', QLatin1String("''"));
    return u'\'' + q + u'\'';
}

}  // namespace

// Rewrites the tokens one by one into out and gives up with false at the first one that has no
// counterpart; translated is then left as it was. dataSetPrefix applies to field names given
// without a data set; a name such as Orders.Total keeps the data set it states.
bool TranslateQRExpression(const QString &expression, TQuickRep *report, const QString &dataSetPrefix,
                           QString &translated)
{
    const QList<QRToken> tokens = tokenizeQR(expression);
    QString out;
    // Aggregates get the master band as their second argument: the depth of
    // parentheses at which each open aggregate closes.
    QList<int> aggregateDepths;
    int depth = 0;
    const QList<TDataSet *> dataSets = QRReportDataSets(report);
    TQREvEnvironment *env = report ? QRReportEnvironment(report) : nullptr;
    for (int i = 0; i < tokens.size(); ++i) {
        const QRToken &t = tokens[i];
        // Looks one token ahead: the same word can be a function before a parenthesis and a field,
        // variable or bare COUNT, DATE or TIME without one.
        const bool call = i + 1 < tokens.size() && tokens[i + 1].kind == QRToken::LParen;
        switch (t.kind) {
        case QRToken::Bad:
        case QRToken::End:
            return false;
        case QRToken::Num:
            out += t.text;
            break;
        case QRToken::Str:
            // Strings in double quotes come out in single quotes too, since the tokenizer kept
            // only their content.
            out += quoted(t.text);
            break;
        case QRToken::Op:
            out += u' ' + t.text + u' ';
            break;
        case QRToken::Comma:
            out += QLatin1String(", ");
            break;
        case QRToken::LParen:
            ++depth;
            out += u'(';
            break;
        case QRToken::RParen:
            // Depth is still that of the parenthesis being closed, so it must be compared before
            // it is lowered. In SUM(IF(A, B, 0)) SUM notes depth 1; the inner parenthesis closes
            // at depth 2 and adds nothing, the outer one closes at 1 and adds ", MasterData1".
            if (!aggregateDepths.isEmpty() && aggregateDepths.last() == depth) {
                aggregateDepths.removeLast();
                // An aggregate without an argument gets no comma: COUNT() becomes
                // COUNT(MasterData1).
                if (!out.endsWith(u'('))
                    out += QLatin1String(", ");
                out += QLatin1String("MasterData1");
            }
            --depth;
            out += u')';
            break;
        case QRToken::Field: {
            TDataSet *ds = nullptr;
            for (TDataSet *d : dataSets)
                if (d && d->Name.compare(t.text, Qt::CaseInsensitive) == 0)
                    ds = d;
            if (!ds)
                return false;
            // For a data set Orders that is not the report's own, Orders.Total becomes
            // <frds_Orders."Total">. Both values go into one arg call, so a percent sign in the
            // first is not taken for a place marker.
            out += QStringLiteral("<%1.\"%2\">").arg(documentDataSetName(report, ds), t.field);
            break;
        }
        case QRToken::Name: {
            const QString up = t.text.toUpper();
            if (call) {
                // Pairs of upper-case source name and document name. A function outside this table
                // refuses the whole expression, so support for another one starts here; an
                // aggregate must also be added to the test below.
                static const QList<QPair<QString, QString>> functions{
                    {"IF", "IIF"},     {"STR", "FloatToStr"}, {"UPPER", "UpperCase"}, {"LOWER", "LowerCase"},
                    {"COPY", "Copy"},  {"INT", "Int"},        {"FRAC", "Frac"},       {"SUM", "SUM"},
                    {"COUNT", "COUNT"}, {"MAX", "MAX"},       {"MIN", "MIN"},         {"AVERAGE", "AVG"},
                    {"DATE", "Date"},  {"TIME", "Time"}};
                QString mapped;
                for (const auto &f : functions)
                    if (f.first == up)
                        mapped = f.second;
                if (mapped.isEmpty())
                    return false;
                // The aggregate's own parenthesis is the next token and has not been counted yet,
                // hence depth + 1. Nested aggregates stack up, and the last one opened closes
                // first.
                if (up == QLatin1String("SUM") || up == QLatin1String("COUNT") || up == QLatin1String("MAX") ||
                    up == QLatin1String("MIN") || up == QLatin1String("AVERAGE"))
                    aggregateDepths << depth + 1;
                out += mapped;
                break;
            }
            if (up == QLatin1String("TRUE") || up == QLatin1String("FALSE")) {
                out += up == QLatin1String("TRUE") ? QLatin1String("True") : QLatin1String("False");
                break;
            }
            if (up == QLatin1String("AND") || up == QLatin1String("OR") || up == QLatin1String("NOT")) {
                // Word operators need the spaces, or they would run into the names beside them.
                // AND followed by NOT leaves a doubled space, which simplified() reduces to one at
                // the end.
                out += u' ' + t.text.toLower() + u' ';
                break;
            }
            // Variables are tried before fields, so a variable hides a field of the same name. It
            // is written in angle brackets without a data set.
            if (env && env->HasVariable(t.text)) {
                out += u'<' + t.text + u'>';
                break;
            }
            TDataSet *ds = nullptr;
            // The first data set in the list that has the field wins, so the order given by
            // QRReportDataSets decides between equal field names.
            for (TDataSet *d : dataSets)
                if (d && d->FindField(t.text)) {
                    ds = d;
                    break;
                }
            // A closed data set may have no field objects to find yet, so the field definitions of
            // the report's own data set are searched as well.
            if (!ds && report && report->DataSet && !report->DataSet->Active() &&
                report->DataSet->FieldDefs.IndexOf(t.text) >= 0)
                ds = report->DataSet;
            if (!ds) {
                // Reached only when no variable or field has this name, so a field called Date is
                // still read as a field. These three words work without parentheses; a bare COUNT
                // counts the master band's records.
                if (up == QLatin1String("COUNT")) {
                    out += QLatin1String("COUNT(MasterData1)");
                    break;
                }
                if (up == QLatin1String("DATE") || up == QLatin1String("TIME")) {
                    out += up == QLatin1String("DATE") ? QLatin1String("Date") : QLatin1String("Time");
                    break;
                }
                return false;
            }
            // A given prefix takes the place of the name of the data set found above: with
            // "frds_Items", Price becomes <frds_Items."Price">.
            const QString dsName = dataSetPrefix.isEmpty() ? documentDataSetName(report, ds) : dataSetPrefix;
            out += QStringLiteral("<%1.\"%2\">").arg(dsName, t.text);
            break;
        }
        }
    }
    translated = out.simplified().replace(QLatin1String("( "), QLatin1String("(")).replace(QLatin1String(" )"), QLatin1String(")"));
    // What the documents' language cannot read is no translation.
    TFR3Expression check;
    // The loop looks at tokens, not at grammar, so operand order and the balance of parentheses
    // are left to this parse. translated is already set here and may hold refused text when the
    // result is false; callers must go by the result.
    return check.Parse(translated);
}

namespace {

// Writes one report to a stream that the caller owns; the report and the stream must outlive it.
// Attributes belong to the element started last, so each method writes all of them before it
// starts a nested element.
class Writer
{
public:
    Writer(TQuickRep *report, QXmlStreamWriter &w) : report_(report), w_(w) {}
    // Filled by write() and read after it. Entries are "name: expression", or "name: class" for a
    // control that has no element here.
    QStringList untranslated;

    void write()
    {
        w_.writeStartElement(QStringLiteral("TfrxReport"));
        w_.writeAttribute(QStringLiteral("Version"), QStringLiteral("4.0"));
        w_.writeAttribute(QStringLiteral("ScriptLanguage"), QStringLiteral("PascalScript"));
        // A program without statements: the loader refuses scripts that have any.
        w_.writeAttribute(QStringLiteral("ScriptText.Text"), QStringLiteral("begin\r\n\r\nend."));
        w_.writeStartElement(QStringLiteral("Datasets"));
        // An empty element still takes attributes until the next element begins or ends, and it
        // needs no writeEndElement of its own.
        w_.writeEmptyElement(QStringLiteral("item"));
        w_.writeAttribute(QStringLiteral("DataSetName"), QStringLiteral("frDS"));
        for (TQRCustomBand *b : report_->Bands())
            if (auto *sd = qobject_cast<TQRSubDetail *>(b); sd && sd->DataSet) {
                w_.writeEmptyElement(QStringLiteral("item"));
                w_.writeAttribute(QStringLiteral("DataSetName"), documentDataSetName(report_, sd->DataSet));
            }
        w_.writeEndElement();
        // The Variables element appears only when there is at least one variable to put in it.
        if (TQREvEnvironment *env = QRReportEnvironment(report_); env && !env->VariableNames().isEmpty()) {
            w_.writeStartElement(QStringLiteral("Variables"));
            for (const QString &name : env->VariableNames()) {
                QString value;
                if (!TranslateQRExpression(env->Variable(name), report_, QString(), value)) {
                    untranslated << QStringLiteral("%1: %2").arg(name, env->Variable(name));
                    // The document keeps a variable's value as an expression, so the untranslated
                    // text is written as a string literal, which evaluates to that text.
                    value = quoted(env->Variable(name));
                }
                w_.writeEmptyElement(QStringLiteral("item"));
                w_.writeAttribute(QStringLiteral("Name"), name);
                w_.writeAttribute(QStringLiteral("Value"), value);
            }
            w_.writeEndElement();
        }
        writePage();
        w_.writeEndElement();
    }

private:
    TQuickRep *report_;
    QXmlStreamWriter &w_;

    void writePage()
    {
        const QSizeF sheet = report_->Page.SheetMM();
        w_.writeStartElement(QStringLiteral("TfrxReportPage"));
        w_.writeAttribute(QStringLiteral("Name"), QStringLiteral("Page1"));
        w_.writeAttribute(QStringLiteral("PaperWidth"), QString::number(sheet.width(), 'f', 1));
        w_.writeAttribute(QStringLiteral("PaperHeight"), QString::number(sheet.height(), 'f', 1));
        w_.writeAttribute(QStringLiteral("PaperSize"), QString::number(int(report_->Page.PaperSize)));
        // A banded layout prints its page header above its title.
        w_.writeAttribute(QStringLiteral("TitleBeforeHeader"),
                          report_->Options.TitleBeforeHeader ? QStringLiteral("True") : QStringLiteral("False"));
        if (report_->Page.Orientation == TQROrientation::poLandscape)
            w_.writeAttribute(QStringLiteral("Orientation"), QStringLiteral("poLandscape"));
        w_.writeAttribute(QStringLiteral("LeftMargin"), QString::number(report_->Page.LeftMarginMM));
        w_.writeAttribute(QStringLiteral("RightMargin"), QString::number(report_->Page.RightMarginMM));
        w_.writeAttribute(QStringLiteral("TopMargin"), QString::number(report_->Page.TopMarginMM));
        w_.writeAttribute(QStringLiteral("BottomMargin"), QString::number(report_->Page.BottomMarginMM));
        // Column attributes are written for two columns or more; a single column takes the whole
        // printable width.
        if (report_->Page.Columns > 1) {
            w_.writeAttribute(QStringLiteral("Columns"), QString::number(report_->Page.Columns));
            w_.writeAttribute(QStringLiteral("ColumnWidth"), QString::number(report_->Page.ColumnWidthMM()));
        }
        // Running position of the bands in millimetres, each 5 mm below the one before. Heights of
        // 20 and 10 mm put the first three bands at 0, 25 and 40 mm, written as 0.00, 94.49 and
        // 151.18.
        double top = 0;
        for (TQRCustomBand *b : report_->DesignOrder()) {
            writeBand(b, top);
            top += b->BoundsMM().height() + 5;
        }
        w_.writeEndElement();
    }

    // Chooses the element name by the band's class first, then by its link to a sub-detail, and by
    // BandType last. The order matters because the earlier tests say more than BandType does.
    QString bandClass(TQRCustomBand *b) const
    {
        if (qobject_cast<TQRGroup *>(b))
            return QStringLiteral("TfrxGroupHeader");
        if (qobject_cast<TQRSubDetail *>(b))
            return QStringLiteral("TfrxDetailData");
        if (qobject_cast<TQRChildBand *>(b))
            return QStringLiteral("TfrxChild");
        // A band that a sub-detail uses as header or footer must be found before the switch: with
        // type rbGroupFooter it would otherwise become TfrxGroupFooter instead of TfrxFooter.
        for (TQRCustomBand *o : report_->Bands())
            if (auto *sd = qobject_cast<TQRSubDetail *>(o)) {
                if (sd->HeaderBand == b)
                    return QStringLiteral("TfrxHeader");
                if (sd->FooterBand == b)
                    return QStringLiteral("TfrxFooter");
            }
        switch (b->BandType) {
        case TQRBandType::rbTitle: return QStringLiteral("TfrxReportTitle");
        case TQRBandType::rbPageHeader: return QStringLiteral("TfrxPageHeader");
        case TQRBandType::rbDetail: return QStringLiteral("TfrxMasterData");
        case TQRBandType::rbPageFooter: return QStringLiteral("TfrxPageFooter");
        case TQRBandType::rbSummary: return QStringLiteral("TfrxReportSummary");
        case TQRBandType::rbColumnHeader: return QStringLiteral("TfrxColumnHeader");
        case TQRBandType::rbOverlay: return QStringLiteral("TfrxOverlay");
        case TQRBandType::rbGroupFooter: return QStringLiteral("TfrxGroupFooter");
        // A group header of this type that is not a TQRGroup has no expression for a Condition, so
        // it becomes a plain header.
        case TQRBandType::rbGroupHeader: return QStringLiteral("TfrxHeader");
        default: return QStringLiteral("TfrxChild");
        }
    }

    // The data set prefix of fields on a band: a sub-detail's own, else "frDS".
    QString prefixOf(TQRCustomBand *b) const
    {
        if (auto *sd = qobject_cast<TQRSubDetail *>(b); sd && sd->DataSet)
            return documentDataSetName(report_, sd->DataSet);
        // The header and footer of a sub-detail show its data, so their fields take the same
        // prefix as the sub-detail band.
        for (TQRCustomBand *o : report_->Bands())
            if (auto *sd = qobject_cast<TQRSubDetail *>(o);
                sd && sd->DataSet && (sd->HeaderBand == b || sd->FooterBand == b))
                return documentDataSetName(report_, sd->DataSet);
        // Empty, not "frDS": TranslateQRExpression then names the data set in which it found the
        // field, and writeElement puts in "frDS" for a database text that has no data set.
        return QString();
    }

    // Writes a band with its controls nested inside. top is in millimetres and places the band on
    // the design page; the controls keep their own bounds. Attributes have to be complete before
    // the loop over the controls starts.
    void writeBand(TQRCustomBand *b, double top)
    {
        const QString cls = bandClass(b);
        w_.writeStartElement(cls);
        w_.writeAttribute(QStringLiteral("Name"), b->Name());
        w_.writeAttribute(QStringLiteral("Top"), px(top));
        w_.writeAttribute(QStringLiteral("Height"), px(b->BoundsMM().height()));
        w_.writeAttribute(QStringLiteral("Width"), px(report_->Page.PrintableWidthMM()));
        if (b->ForceNewPage)
            w_.writeAttribute(QStringLiteral("StartNewPage"), QStringLiteral("True"));
        // The link is the child's name, so it must match the Name attribute written for the child
        // band itself.
        if (TQRChildBand *child = b->ChildBand())
            w_.writeAttribute(QStringLiteral("Child"), child->Name());
        if (cls == QLatin1String("TfrxMasterData"))
            w_.writeAttribute(QStringLiteral("DataSetName"), QStringLiteral("frDS"));
        if (auto *sd = qobject_cast<TQRSubDetail *>(b))
            w_.writeAttribute(QStringLiteral("DataSetName"), documentDataSetName(report_, sd->DataSet));
        if (auto *g = qobject_cast<TQRGroup *>(b)) {
            QString condition;
            // An untranslated condition is written as a constant string, which keeps the attribute
            // a valid expression, and is listed for the user.
            if (!TranslateQRExpression(g->Expression, report_, QString(), condition)) {
                untranslated << QStringLiteral("%1: %2").arg(g->Name(), g->Expression);
                condition = quoted(g->Expression);
            }
            w_.writeAttribute(QStringLiteral("Condition"), condition);
        }
        // The banded report keeps these two settings for the whole report, the document on the
        // band, so they are written with the page header and the page footer.
        if (b->BandType == TQRBandType::rbPageHeader)
            w_.writeAttribute(QStringLiteral("PrintOnFirstPage"),
                              report_->Options.FirstPageHeader ? QStringLiteral("True") : QStringLiteral("False"));
        if (b->BandType == TQRBandType::rbPageFooter)
            w_.writeAttribute(QStringLiteral("PrintOnLastPage"),
                              report_->Options.LastPageFooter ? QStringLiteral("True") : QStringLiteral("False"));
        for (TQRControl *c : b->Controls())
            if (auto *p = qobject_cast<TQRPrintable *>(c))
                writeElement(p, prefixOf(b));
        w_.writeEndElement();
    }

    // A line has no extent across itself: zeroWidth and zeroHeight write 0 there.
    void common(TQRControl *c, bool zeroWidth = false, bool zeroHeight = false)
    {
        // Call right after starting the element, since these are its attributes. Bounds are in
        // millimetres and are written in pixels.
        const QRectF r = c->BoundsMM();
        w_.writeAttribute(QStringLiteral("Name"), c->Name());
        w_.writeAttribute(QStringLiteral("Left"), px(r.left()));
        w_.writeAttribute(QStringLiteral("Top"), px(r.top()));
        w_.writeAttribute(QStringLiteral("Width"), zeroWidth ? QStringLiteral("0") : px(r.width()));
        w_.writeAttribute(QStringLiteral("Height"), zeroHeight ? QStringLiteral("0") : px(r.height()));
        if (!c->Enabled)
            w_.writeAttribute(QStringLiteral("Visible"), QStringLiteral("False"));
    }

    // Writes the frame along with the font, for the text controls that go through memo(). Lines
    // and shapes skip it and write Frame.Width from their pen.
    void font(TQRControl *c)
    {
        w_.writeAttribute(QStringLiteral("Font.Name"), c->Font.Name);
        w_.writeAttribute(QStringLiteral("Font.Height"), QString::number(c->Font.Height()));
        w_.writeAttribute(QStringLiteral("Font.Color"), QString::number(qint64(c->Font.Color)));
        // Bits added together: 1 bold, 2 italic, 4 underline, 8 strike-out. Bold with underline
        // gives 5.
        const int style = (c->Font.Bold ? 1 : 0) | (c->Font.Italic ? 2 : 0) | (c->Font.Underline ? 4 : 0) |
                          (c->Font.StrikeOut ? 8 : 0);
        w_.writeAttribute(QStringLiteral("Font.Style"), QString::number(style));
        // Bits for the sides drawn: 1 left, 2 right, 4 top, 8 bottom. A full box gives 15; with 0
        // both frame attributes are left out.
        const int frame = (c->Frame.DrawLeft ? 1 : 0) | (c->Frame.DrawRight ? 2 : 0) | (c->Frame.DrawTop ? 4 : 0) |
                          (c->Frame.DrawBottom ? 8 : 0);
        if (frame) {
            w_.writeAttribute(QStringLiteral("Frame.Typ"), QString::number(frame));
            w_.writeAttribute(QStringLiteral("Frame.Width"), QString::number(c->Frame.Width));
        }
    }

    // Common output of the text controls. Pass expressions as false for fixed text, so that
    // brackets in it, as in a caption "[draft]", print as they are and are not evaluated.
    void memo(TQRCustomLabel *l, const QString &text, bool expressions, const QString &mask = QString())
    {
        w_.writeEmptyElement(QStringLiteral("TfrxMemoView"));
        common(l);
        font(l);
        if (!expressions)
            w_.writeAttribute(QStringLiteral("AllowExpressions"), QStringLiteral("False"));
        if (l->Alignment == TQRAlignment::taRightJustify)
            w_.writeAttribute(QStringLiteral("HAlign"), QStringLiteral("haRight"));
        else if (l->Alignment == TQRAlignment::taCenter)
            w_.writeAttribute(QStringLiteral("HAlign"), QStringLiteral("haCenter"));
        if (!l->WordWrap)
            w_.writeAttribute(QStringLiteral("WordWrap"), QStringLiteral("False"));
        if (l->AutoStretch)
            w_.writeAttribute(QStringLiteral("StretchMode"), QStringLiteral("smActualHeight"));
        if (!mask.isEmpty()) {
            w_.writeAttribute(QStringLiteral("DisplayFormat.FormatStr"), mask);
            w_.writeAttribute(QStringLiteral("DisplayFormat.Kind"), QStringLiteral("fkNumeric"));
        }
        // The background is written only for an opaque label whose colour is not white.
        if (!l->Transparent && l->Color != clWhite)
            w_.writeAttribute(QStringLiteral("Color"), QString::number(qint64(l->Color)));
        w_.writeAttribute(QStringLiteral("Text"), text);
    }

    // Takes the first class in the chain that matches, so a class derived from another one listed
    // here must be tested before its base.
    void writeElement(TQRPrintable *e, const QString &prefix)
    {
        if (auto *t = qobject_cast<TQRDBText *>(e)) {
            // The control's own data set comes first, then the band's prefix, then "frDS". A field
            // Name of the report's data set gives [frDS."Name"].
            const QString ds = t->DataSet ? documentDataSetName(report_, t->DataSet)
                                          : (prefix.isEmpty() ? QStringLiteral("frDS") : prefix);
            memo(t, QStringLiteral("[%1.\"%2\"]").arg(ds, t->DataField), true, t->Mask);
        } else if (auto *x = qobject_cast<TQRExpr *>(e)) {
            QString translated;
            // Brackets mark the expression inside the memo's text: Total*2 on the report's data
            // set becomes [<frDS."Total"> * 2].
            if (TranslateQRExpression(x->Expression, report_, prefix, translated)) {
                memo(x, u'[' + translated + u']', true, x->Mask);
            } else {
                untranslated << QStringLiteral("%1: %2").arg(x->Name(), x->Expression);
                // The source expression is printed as it stands, with evaluation off, so its place
                // in the layout is kept.
                memo(x, x->Expression, false);
            }
        } else if (auto *s = qobject_cast<TQRSysData *>(e)) {
            QString value;
            switch (s->Data) {
            case TQRSysDataType::qrsTime: value = QStringLiteral("[Time]"); break;
            case TQRSysDataType::qrsDate: value = QStringLiteral("[Date]"); break;
            case TQRSysDataType::qrsDateTime: value = QStringLiteral("[Date] [Time]"); break;
            case TQRSysDataType::qrsPageNumber: value = QStringLiteral("[Page#]"); break;
            case TQRSysDataType::qrsReportTitle: value = report_->ReportTitle; break;
            case TQRSysDataType::qrsDetailCount: value = QStringLiteral("[COUNT(MasterData1)]"); break;
            default: value = QStringLiteral("[Line#]"); break;
            }
            // The control's text goes before the value: "Page " with the page number gives "Page
            // [Page#]". The report title is copied in as fixed text, so it alone has expressions
            // turned off.
            memo(s, s->Text + value, s->Data != TQRSysDataType::qrsReportTitle);
        } else if (auto *m = qobject_cast<TQRMemo *>(e)) {
            memo(m, m->Lines.join(QStringLiteral("\r\n")), false);
        } else if (auto *l = qobject_cast<TQRLabel *>(e)) {
            memo(l, l->Caption, false);
        } else if (auto *sh = qobject_cast<TQRShape *>(e)) {
            const bool line = sh->Shape == TQRShapeType::qrsHorLine || sh->Shape == TQRShapeType::qrsVertLine;
            w_.writeEmptyElement(line ? QStringLiteral("TfrxLineView") : QStringLiteral("TfrxShapeView"));
            // A vertical line gets Width 0 and a horizontal one Height 0; other shapes keep both
            // sizes.
            common(sh, sh->Shape == TQRShapeType::qrsVertLine, sh->Shape == TQRShapeType::qrsHorLine);
            if (!line && sh->Shape == TQRShapeType::qrsCircle)
                w_.writeAttribute(QStringLiteral("Shape"), QStringLiteral("skEllipse"));
            if (!line && sh->Shape == TQRShapeType::qrsRoundRect)
                w_.writeAttribute(QStringLiteral("Shape"), QStringLiteral("skRoundRectangle"));
            w_.writeAttribute(QStringLiteral("Frame.Width"), QString::number(sh->Pen.Width));
        } else if (auto *img = qobject_cast<TQRImage *>(e)) {
            w_.writeEmptyElement(QStringLiteral("TfrxPictureView"));
            common(img);
            // The picture is saved as PNG in memory and written as upper-case hex, two digits a
            // byte, so the attribute is twice as long as the PNG data.
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            img->Picture().save(&buffer, "PNG");
            w_.writeAttribute(QStringLiteral("Stretched"), img->Stretch ? QStringLiteral("True") : QStringLiteral("False"));
            w_.writeAttribute(QStringLiteral("Picture.PropData"), QString::fromLatin1(png.toHex().toUpper()));
        } else if (auto *rich = qobject_cast<TQRRichText *>(e)) {
            // Rich text becomes a stretching memo with its lines as plain text; font() is not
            // called, so no font or frame attributes are written.
            w_.writeEmptyElement(QStringLiteral("TfrxMemoView"));
            common(rich);
            w_.writeAttribute(QStringLiteral("AllowExpressions"), QStringLiteral("False"));
            w_.writeAttribute(QStringLiteral("StretchMode"), QStringLiteral("smActualHeight"));
            w_.writeAttribute(QStringLiteral("Text"), rich->Lines().join(QStringLiteral("\r\n")));
        } else {
            // Nothing is written for such a control; the list entry is the only trace of it.
            untranslated << QStringLiteral("%1: %2").arg(e->Name(), e->ClassName());
        }
    }
};

}  // namespace

// Writes the document and returns the message for the user. Raises kw::Exception when the file
// cannot be opened, written or committed. Untranslated expressions are no failure: the file is
// still saved and they are listed in the result.
TFR3Conversion ConvertQRToFR3(TQuickRep *report, const QString &file)
{
    TFR3Conversion result;
    TSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(file, out.errorString()));
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    Writer writer(report, w);
    writer.write();
    w.writeEndDocument();
    // The stream's error is tested first, so a document that was not written in full is never
    // committed.
    if (w.hasError() || !out.commit())
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(file, out.errorString()));
    result.Untranslated = writer.untranslated;
    QStringList lines{QStringLiteral("Конвертировано в файл: ") + file};
    // The message has the file name on its first line; the heading and the list follow only when
    // something was left untranslated.
    if (!result.Untranslated.isEmpty()) {
        lines << QStringLiteral("Не переведены выражения (записаны как текст):");
        lines += result.Untranslated;
    }
    result.Message = lines.join(u'\n');
    return result;
}
