#pragma once

// "Редактирование письма": writes a plain message into the outbox, or a notice
// that travels through the exchange to a whole group of subscribers.
//
// The header grid holds the rows "От" (read-only), "Кому" and "Тема" (each with
// a pick list of earlier values), then one read-only row per attached file,
// "Вложение 1", "Вложение 2", ... with a button that replaces the file; Delete
// on such a row removes the attachment. The body is plain text.
//
// The window is a child of the main window's work area when the main window is
// a frame with one, and frees itself when closed. Closing with unsaved text
// asks whether to store it first; a message that cannot be stored (an empty
// "Кому") keeps the window open with the text.

#include "mail/TolmarMailPackage.h"

#include <QStringList>
#include <QWidget>

class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTableWidget;
class QToolBar;
class QToolButton;

class TMsgEditorForm : public QWidget
{
    Q_OBJECT
public:
    // Owner: the window that owns the editor (the mail dispatcher), or none.
    explicit TMsgEditorForm(QWidget *Owner = nullptr);
    ~TMsgEditorForm() override;

    // Header rows, in this order; attachment rows follow.
    enum { RowFrom = 0, RowTo = 1, RowSubject = 2, FirstAttachmentRow = 3 };

    QToolBar *ToolBar1 = nullptr;
    QTableWidget *vleHeaders = nullptr;   // name, value, file button
    QPlainTextEdit *MemoBody = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel0 = nullptr;       // "Изменено" while the body is modified

    QAction *MsgToInboxAction = nullptr;  // "Поместить в Исходящие"
    QAction *SendAdRetail = nullptr;      // "Отправить всем розничным подписчикам"
    QAction *SendAdWHS = nullptr;         // "Отправить всем оптовым подписчикам"
    QAction *SendAdAll = nullptr;         // "Отправить сообщение всем подписчикам системы &Kavit"
    QAction *ActionAttach = nullptr;      // "Прикрепить файлы"
    QAction *ServiceInsertDate = nullptr; // "Вставить дату"
    QAction *ServiceInsertTime = nullptr; // "Вставить время"
    QAction *CancelMsgEdit = nullptr;     // "Отмена"
    QAction *EditUndo = nullptr, *EditCopy = nullptr, *EditCut = nullptr, *EditPaste = nullptr,
            *EditSelectAll = nullptr;
    QMenu *ServiceMenu = nullptr;

    // --- Header values ---------------------------------------------------------
    QString HeaderValue(int Row) const;
    void SetHeaderValue(int Row, const QString &Value);
    QString HeaderName(int Row) const;
    // The attachments as "Вложение N=<full path>", in the order of attaching.
    QStringList Attachments() const { return FAttachments; }
    // Appends the files as attachments and rebuilds the rows.
    void AttachFiles(const QStringList &Files);
    // Replaces the file of the attachment row (from FirstAttachmentRow).
    void ReplaceAttachment(int Row, const QString &File);
    // Removes the attachment of the row; false (nothing done) for a header row.
    bool RemoveAttachmentRow(int Row);
    // The pick lists of "Кому" and "Тема".
    QStringList RecipientList() const { return FRecipients; }
    QStringList SubjectList() const { return FSubjects; }
    // The grid's hint for its current row.
    QString HeadersHint() const;

    // --- Commands ---------------------------------------------------------------
    // The first empty header row other than "Тема" is focused and named in an
    // error box; false then.
    bool CheckMailSettings();
    // Fills an empty "От"; false (with a message) for an untouched or empty body.
    bool CheckMailSettingsForAd();
    // Stores the message in the outbox and closes the window; false (the window
    // stays open) when the headers are incomplete or storing failed.
    bool MsgToInbox();
    // Posts the body as a notice to the group after the user confirms; true
    // when it was posted. The window stays open.
    bool SendAd(TAdMessageRecipient Kind);
    // "Прикрепить файлы": the file dialog, then AttachFiles.
    void ActionAttachExecute();
    // The file button of an attachment row.
    void AttachmentButtonClick(int Row);
    void ServiceInsertDateExecute();
    void ServiceInsertTimeExecute();
    // "Отмена": asks about unsaved text, then closes (the result is "cancel").
    void CancelMsgEditExecute();
    // The header grid shows all its rows.
    void AdjustGridHeight();

    // What the window ended with: 0 while open or after storing, 2 (cancel)
    // after "Отмена".
    int ModalResult() const { return FModalResult; }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateComponents();
    void FillPickLists();
    QString OwnAddressText();
    void RebuildAttachmentRows();
    void InsertText(const QString &Text);
    void CommitHeaderEdit();
    // The file dialog "Прикрепить файлы" (one or several existing files).
    QStringList ChooseFiles(bool Several, const QString &Folder);
    // Stores the message without closing the window.
    bool StoreMessage();
    // Whether the text may go: untouched, stored after "Да", or dropped after "Нет".
    bool MayDropText();
    void CloseNow();

    QStringList FAttachments;
    QStringList FRecipients;
    QStringList FSubjects;
    int FModalResult = 0;
    bool FClosing = false;
};

// Opens a new editor (non-modal) owned by Owner and returns it.
TMsgEditorForm *ShowMsgEditorForm(QWidget *Owner = nullptr);
