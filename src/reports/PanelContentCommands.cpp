// The content commands of the layout editor's tool panel: the content text of
// the selected elements (EditCaption), its editors (BtnEditCaption) and the
// extra-properties editors of images, shapes and bar codes (BtnDopParams).

#include "core/kwMessageUnit.h"
#include "platform/dataset/DataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRExpressionBuilder.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "reports/EditBarCodeUnit.h"
#include "reports/EditShapeUnit.h"
#include "reports/GetMemoTextUnit.h"
#include "reports/PanelUnit.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditDialogs.h"
#include "reports/RepoEditUnit.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

namespace {

QString contentErrorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// A content file is read only when the name is that of a regular file: a
// folder, a device or a pipe met while a path is typed is never opened.
bool isContentFile(const QString &name)
{
    return !name.isEmpty() && QFileInfo(name).isFile();
}

void reportLoadError(const QString &fileName, const std::exception &e)
{
    kwMessageError(QStringLiteral("Не могу загрузить файл %1\r%2").arg(fileName, contentErrorText(e)));
}

// The data sets the layout's owner holds, in its order: those it owns as
// components (a layout read from text owns its data sets so), then the ones
// its report reads (a window keeps its data sets as members).
QList<TDataSet *> ownerDataSets(TRepoEdit *editor)
{
    QList<TDataSet *> out;
    if (!editor)
        return out;
    if (QObject *owner = editor->MainWin())
        for (TQRDataSetComponent *c : owner->findChildren<TQRDataSetComponent *>())
            if (c->DataSet() && !out.contains(c->DataSet()))
                out << c->DataSet();
    for (TDataSet *ds : QRReportDataSets(editor->ThReport()))
        if (ds && !out.contains(ds))
            out << ds;
    return out;
}

// The text as the content text takes it from a chosen file.
QString chosenFile(QFileDialog *dialog, const QString &current)
{
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.absoluteDir().exists())
            dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    if (kw::widgets::execModal(dialog) != QDialog::Accepted)
        return QString();
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// Writes the content text into one element, by its kind.
void writeContent(TQRControl *c, const QString &text)
{
    if (auto *d = qobject_cast<TQRDBText *>(c)) {
        d->DataField = text;
    } else if (auto *x = qobject_cast<TQRExpr *>(c)) {
        x->Expression = text;
    } else if (auto *di = qobject_cast<TQRDBImage *>(c)) {
        di->DataField = text;
    } else if (auto *s = qobject_cast<TQRSysData *>(c)) {
        s->Text = text;
    } else if (auto *g = qobject_cast<TQRGroup *>(c)) {
        g->Expression = text;
    } else if (auto *r = qobject_cast<TQRRichText *>(c)) {
        TRepoEdit::SetDopParam(r, QStringLiteral("LINES"), text);
        if (isContentFile(text)) {
            try {
                r->LoadFromFile(text);
            } catch (const std::exception &e) {
                reportLoadError(text, e);
            }
        }
    } else if (auto *m = qobject_cast<TQRMemo *>(c)) {
        TRepoEdit::SetDopParam(m, QStringLiteral("LINES"), text);
        if (isContentFile(text)) {
            try {
                m->Lines = ReadLayoutTextLines(text);
            } catch (const std::exception &e) {
                reportLoadError(text, e);
            }
        }
    } else if (auto *im = qobject_cast<TQRImage *>(c)) {
        TRepoEdit::SetDopParam(im, QStringLiteral("PICTURE"), text);
        if (isContentFile(text)) {
            try {
                im->SetPicture(ReadLayoutPicture(text));
            } catch (const std::exception &e) {
                reportLoadError(text, e);
            }
        }
    } else if (auto *l = qobject_cast<TQRLabel *>(c)) {
        l->Caption = text;
    } else if (auto *b = qobject_cast<TREBarcode *>(c)) {
        b->Value = text;
    }
}

// The sixteen values the bar-code editor edits.
void copyBarcode(const TREBarcode &from, TREBarcode &to)
{
    to.Value = from.Value;
    to.SupplementalValue = from.SupplementalValue;
    to.BarCodeType = from.BarCodeType;
    to.Code128Subset = from.Code128Subset;
    to.Color = from.Color;
    to.BarColor = from.BarColor;
    to.Font = from.Font;
    to.BarToSpaceRatio = from.BarToSpaceRatio;
    to.BarWidth = from.BarWidth;
    to.AddCheckChar = from.AddCheckChar;
    to.SetNullsBefore(from.NullsBefore());
    to.ShowCode = from.ShowCode;
    to.ShowGuardChars = from.ShowGuardChars;
    to.TallGuardbars = from.TallGuardbars;
    to.BearerBars = from.BearerBars;
    // After NullsBefore, which sets it.
    to.CheckFormat = from.CheckFormat;
}

// The four values the shape editor edits.
void copyShape(const TQRShape &from, TQRShape &to)
{
    to.Shape = from.Shape;
    to.Brush = from.Brush;
    to.Pen = from.Pen;
    to.RoundFactor = from.RoundFactor;
}

} // namespace

void TQREditPanelForm::connectContentCommands()
{
    EditCaption->setToolTip(QStringLiteral("Текст"));
    BtnEditCaption->setToolTip(QStringLiteral("Редактор заголовка"));
    BtnDopParams->setToolTip(QStringLiteral("Редактор дополнительных свойств"));
    connect(EditCaption, &QLineEdit::textChanged, this, [this] { EditCaptionChange(); });
    connect(BtnEditCaption, &QToolButton::clicked, this, [this] { BtnEditCaptionClick(); });
    connect(BtnDopParams, &QToolButton::clicked, this, [this] { BtnDopParamsClick(); });
}

void TQREditPanelForm::EditCaptionChange()
{
    if (InButtonsSetting > 0 || !Editor)
        return;
    const QList<TQRControl *> sel = Editor->SelectedList->Elements();
    if (sel.isEmpty())
        return;
    const QMetaObject *kind = sel.first()->metaObject();
    const QString text = EditCaption->text();
    for (TQRControl *c : sel)
        if (c->metaObject() == kind)
            writeContent(c, text);
    if (QWidget *view = Editor->DesignView())
        view->update();
    QCoreApplication::processEvents();
    Editor->SetRectCoord();
    SetEditorButtons();
}

QStringList TQREditPanelForm::OwnerFieldNames() const
{
    QStringList names;
    for (TDataSet *ds : ownerDataSets(Editor))
        names << ds->FieldNames();
    return names;
}

void TQREditPanelForm::BtnEditCaptionClick()
{
    if (!Editor || Editor->SelectedList->Elements().isEmpty())
        return;
    TQRControl *e = Editor->SelectedList->Elements().first();
    QWidget *parent = Editor->ThForm();
    QString text = EditCaption->text();

    if (qobject_cast<TQRDBText *>(e) || qobject_cast<TQRDBImage *>(e)) {
        TreFieldsListForm list(parent);
        const QStringList names = OwnerFieldNames();
        list.List->addItems(names);
        qsizetype current = names.indexOf(text);
        for (qsizetype i = 0; current < 0 && i < names.size(); ++i)
            if (names[i].compare(text, Qt::CaseInsensitive) == 0)
                current = i;
        if (current >= 0)
            list.List->setCurrentRow(int(current));
        if (kw::widgets::execModal(&list) != QDialog::Accepted)
            return;
        const QList<QListWidgetItem *> chosen = list.List->selectedItems();
        text = chosen.isEmpty() ? QString() : chosen.first()->text();
    } else if (qobject_cast<TQRRichText *>(e) || qobject_cast<TQRMemo *>(e)) {
        const QString file = chosenFile(OpenDialog, text);
        if (file.isEmpty())
            return;
        text = file;
    } else if (qobject_cast<TQRExpr *>(e) || qobject_cast<TREBarcode *>(e) || qobject_cast<TQRGroup *>(e)) {
        const QString heading = qobject_cast<TQRGroup *>(e) ? QStringLiteral("Введите выражение смены группы")
                                                           : QStringLiteral("Введите выражение");
        if (!TQRExpressionBuilder::Execute(parent, heading, text, ownerDataSets(Editor),
                                           QRReportEnvironment(Editor->ThReport())))
            return;
        text.remove(u'\r');
        text.remove(u'\n');
    } else if (qobject_cast<TQRCustomLabel *>(e)) {
        TGetMemoTextForm memo(parent);
        memo.SetText(text);
        if (kw::widgets::execModal(&memo) != QDialog::Accepted)
            return;
        text = memo.Text();
    } else {
        return;
    }
    EditCaption->setText(text);
}

void TQREditPanelForm::BtnDopParamsClick()
{
    if (!Editor || Editor->SelectedList->Elements().isEmpty())
        return;
    TQRControl *e = Editor->SelectedList->Elements().first();
    QWidget *parent = Editor->ThForm();

    if (qobject_cast<TQRImage *>(e)) {
        const QString file = chosenFile(OpenPictureDialog, EditCaption->text());
        if (!file.isEmpty())
            EditCaption->setText(file);
    } else if (auto *shape = qobject_cast<TQRShape *>(e)) {
        TEditShapeForm form(parent);
        copyShape(*shape, *form.SeeImage);
        form.CheckButtons();
        QPointer<TQRShape> element = shape;
        if (kw::widgets::execModal(&form) == mrOk && element) {
            copyShape(*form.SeeImage, *element);
            if (QWidget *view = Editor->DesignView())
                view->update();
        }
        SetEditorButtons();
    } else if (auto *barcode = qobject_cast<TREBarcode *>(e)) {
        TEditBarCodeForm form(parent);
        form.Environment = QRReportEnvironment(Editor->ThReport());
        form.DataSets = ownerDataSets(Editor);
        copyBarcode(*barcode, *form.EditBarcode);
        form.CheckButtons();
        QPointer<TREBarcode> element = barcode;
        if (kw::widgets::execModal(&form) == mrOk && element) {
            copyBarcode(*form.EditBarcode, *element);
            if (QWidget *view = Editor->DesignView())
                view->update();
        }
        SetEditorButtons();
    }
}
