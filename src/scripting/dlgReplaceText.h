#pragma once

// "Замена текста": the search dialog with the replacement text and its history.

#include "scripting/dlgSearchText.h"

class TTextReplaceDialog : public TTextSearchDialog
{
    Q_OBJECT
public:
    explicit TTextReplaceDialog(QWidget *AOwner = nullptr);

    QLabel *Label2 = nullptr;          // "Заменить на:"
    QComboBox *cbReplaceText = nullptr;

    QString ReplaceText() const;
    void SetReplaceText(const QString &Value);
    QString ReplaceTextHistory() const;
    void SetReplaceTextHistory(const QString &Value);

    void done(int r) override;
};
