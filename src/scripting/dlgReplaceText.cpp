/*
 * Extends the inherited search form with a second row: the replacement box goes into the base
 * class's grid under the search text and uses the same history helpers, so both boxes load, save
 * and reorder their histories by the same rules.
 */
#include "scripting/dlgReplaceText.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

TTextReplaceDialog::TTextReplaceDialog(QWidget *AOwner) : TTextSearchDialog(AOwner)
{
    setObjectName(QStringLiteral("TextReplaceDialog"));
    setWindowTitle(QStringLiteral("Замена текста"));
    Label2 = new QLabel(QStringLiteral("Заменить на:"), this);
    cbReplaceText = NewHistoryBox(this, "cbReplaceText");
    Label2->setBuddy(cbReplaceText);
    TextRows->addWidget(Label2, 1, 0);
    TextRows->addWidget(cbReplaceText, 1, 1);
}

QString TTextReplaceDialog::ReplaceText() const { return cbReplaceText->currentText(); }
void TTextReplaceDialog::SetReplaceText(const QString &Value) { cbReplaceText->setEditText(Value); }
QString TTextReplaceDialog::ReplaceTextHistory() const { return HistoryOf(cbReplaceText); }
void TTextReplaceDialog::SetReplaceTextHistory(const QString &Value) { SetHistoryOf(cbReplaceText, Value); }

void TTextReplaceDialog::done(int r)
{
    // The last line goes straight to QDialog::done, past TTextSearchDialog::done, so the search
    // text has to be moved here too.
    if (r == QDialog::Accepted) {
        MoveTextToTop(cbSearchText);
        MoveTextToTop(cbReplaceText);
    }
    QDialog::done(r);
}
