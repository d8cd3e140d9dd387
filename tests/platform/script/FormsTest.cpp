// Windows built by PascalScript programs: properties on real widgets, events, modal
// forms answered through the modal hook, ownership and freed references.

#include "platform/script/fsScript.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Runs PascalScript programs that create forms and controls and checks the text they show, the
// error they end with and the widgets left behind. The helper run owns the engine, so the script
// is already destroyed when a test looks at the result. Answers for modal forms have to be queued
// before run is called, because ShowModal blocks inside it until an answer closes the form. The
// fixture removes unused answers and pending widget deletions after each test, since both belong
// to the whole process.
struct Outcome
{
    QStringList out;
    QString error;   // "pos: message" of a failed run
};

// Joins the lines into one string so that gtest prints them as readable text.
std::string text(const QStringList &l) { return l.join(QLatin1Char('\n')).toStdString(); }

// Messages shown before an error are kept. A compile failure is marked with "compile" in front of
// its position, so it cannot be mistaken for a run-time error with the same message.
Outcome run(const QString &text)
{
    TfsScript script;
    script.AddRTTI();
    Outcome r;
    script.OnMessage = [&](const QString &t) { r.out << t; };
    script.Lines = text.split(QLatin1Char('\n'));
    if (!script.Compile())
        r.error = QStringLiteral("compile %1: %2").arg(script.ErrorPos, script.ErrorMsg);
    else if (script.Execute(); !script.ErrorMsg.isEmpty())
        r.error = QStringLiteral("%1: %2").arg(script.ErrorPos, script.ErrorMsg);
    return r;
}

class ScriptForms : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // An answer left over from a failed test would otherwise reply to a form of the next one.
        kw::widgets::clearModalAnswers();
        // Deferred deletions normally wait for an event loop, and none is running between tests,
        // so they are carried out explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(ScriptForms, PropertiesReachTheWidgetsAndClickRunsTheHandler)
{
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; B: TButton; E: TEdit; Clicks: Integer;
procedure ButtonClick(Sender: TObject);
begin
  Clicks := Clicks + 1;
  E.Text := 'нажато ' + IntToStr(Clicks) + ' ' + TButton(Sender).Caption;
end;
begin
  F := TForm.Create(nil);
  F.Caption := 'Окно';
  F.SetBounds(10, 20, 300, 200);
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Пуск';
  B.Left := 5; B.Top := 6; B.Width := 80; B.Height := 25;
  B.OnClick := ButtonClick;
  E := TEdit.Create(F);
  E.Parent := F;
  E.Text := 'начало';
  E.Enabled := False;
  ShowMessage(F.Caption + '|' + IntToStr(F.Width) + 'x' + IntToStr(F.Height) + '|' + E.Text);
  ShowMessage(IntToStr(B.Left) + ',' + IntToStr(B.Top) + ',' + IntToStr(B.Width) + ',' + IntToStr(B.Height));
  ShowMessage(BoolToStr(E.Enabled, True) + ' ' + BoolToStr(B.Visible, True) + ' ' + BoolToStr(F.Visible, True));
  ShowMessage(IntToStr(F.ControlCount) + ' ' + F.Controls[1].ClassName + ' ' + IntToStr(F.ComponentCount));
  B.Click;
  B.Click;
  ShowMessage(E.Text);
  if B.Parent = F then ShowMessage('parent ok');
  F.Free;
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    // The button reports itself visible although its form was never shown. Controls counts from 0,
    // so index 1 is the edit. Two calls of Click run the handler twice before the next statement,
    // hence the 2 in the text.
    EXPECT_EQ(text(r.out), text((QStringList{QStringLiteral("Окно|300x200|начало"), QStringLiteral("5,6,80,25"),
                                  QStringLiteral("False True False"), QStringLiteral("2 TEdit 2"),
                                  QStringLiteral("нажато 2 Пуск"), QStringLiteral("parent ok")})));
}

TEST_F(ScriptForms, ShowModalIsAnsweredThroughTheHook)
{
    // The answer types into the edit and presses the button that closes with mrOk;
    // the script's OnClick handler runs inside the modal loop.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *e = d->findChild<QLineEdit *>();
        // This ASSERT only leaves the lambda; the test itself goes on.
        ASSERT_NE(e, nullptr);
        e->setText(QStringLiteral("введено"));
        // The script's caption is "&Готово", so the button has to be found without its shortcut
        // mark.
        EXPECT_TRUE(kw::widgets::clickButton(d, QStringLiteral("Готово")));
    });
    // Answers are used up in order: this one serves the second ShowModal.
    kw::widgets::pushModalResult(mrCancel);
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; B: TButton; E: TEdit; Seen: string;
procedure Done(Sender: TObject);
begin
  Seen := E.Text;
end;
begin
  F := TForm.Create(Application);
  E := TEdit.Create(F);
  E.Parent := F;
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := '&Готово';
  B.ModalResult := mrOk;
  B.OnClick := Done;
  ShowMessage(IntToStr(F.ShowModal) + ' ' + IntToStr(F.ModalResult) + ' ' + Seen + ' ' + E.Text);
  ShowMessage(IntToStr(F.ShowModal));
  F.Free;
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    // The first form returns mrOk, which is 1, both from ShowModal and from ModalResult. Seen
    // holds the typed text, so the handler ran after the typing, and E.Text can still be read
    // after the form has closed. The second ShowModal returns mrCancel, which is 2.
    EXPECT_EQ(text(r.out), text((QStringList{QStringLiteral("1 1 введено введено"), QStringLiteral("2")})));
}

TEST_F(ScriptForms, ModalResultSetByAHandlerEndsTheLoop)
{
    // The button has no ModalResult of its own, so only the assignment in the handler can close
    // the form.
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Да")); });
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; B: TButton;
procedure Yes(Sender: TObject);
begin
  F.ModalResult := mrYes;
end;
begin
  F := TForm.Create(nil);
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Да';
  B.OnClick := Yes;
  ShowMessage(IntToStr(F.ShowModal));
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    EXPECT_EQ(text(r.out), text(QStringList{QString::number(mrYes)}));
}

TEST_F(ScriptForms, FreedFormAndWhatItOwnedRaiseAndTheirWidgetsGo)
{
    const int before = int(QApplication::topLevelWidgets().size());
    struct Case { const char *use; };
    // Covers the form and the button it owns, each through a property and a method, since freeing
    // the form must invalidate both references.
    const Case cases[] = {{"F.Caption := 'x'"}, {"ShowMessage(B.Caption)"}, {"F.ShowModal"}, {"B.Click"},
                          {"ShowMessage(IntToStr(F.Width))"}};
    for (const Case &c : cases) {
        // arg() fills both places marked %1. The first use is caught by the program and shown, the
        // second is not caught and must end the run with the same message.
        const Outcome r = run(QStringLiteral(R"(
var F: TForm; B: TButton;
begin
  F := TForm.Create(nil);
  B := TButton.Create(F);
  B.Parent := F;
  F.Free;
  try
    %1;
    ShowMessage('no error');
  except
    ShowMessage('caught: ' + ExceptionMessage);
  end;
  %1;
end.
)").arg(QString::fromLatin1(c.use)));
        EXPECT_EQ(text(r.out), text(QStringList{QStringLiteral("caught: Invalid class typecast")})) << c.use;
        EXPECT_TRUE(r.error.endsWith(QStringLiteral("Invalid class typecast"))) << c.use << r.error.toStdString();
    }
    // Widgets deleted later still count as top-level until their deferred deletion is carried out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), before);
}

TEST_F(ScriptForms, AHandlerMayFreeItsOwnFormInsideTheModalLoop)
{
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Закрыть")); });
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; B: TButton;
procedure CloseIt(Sender: TObject);
begin
  F.Free;
end;
begin
  F := TForm.Create(Application);
  B := TButton.Create(F);
  B.Parent := F;
  B.Caption := 'Закрыть';
  B.ModalResult := mrOk;
  B.OnClick := CloseIt;
  ShowMessage(IntToStr(F.ShowModal));
  try
    B.Caption := 'x';
  except
    ShowMessage(ExceptionMessage);
  end;
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    // The button carries mrOk, but its handler frees the form first, so ShowModal reports
    // mrCancel. The button was owned by the form and is gone too, which the caught error shows.
    EXPECT_EQ(text(r.out), text(QStringList{QString::number(mrCancel), QStringLiteral("Invalid class typecast")}));
}

TEST_F(ScriptForms, WindowsNobodyHoldsAreDeletedWithTheScript)
{
    const int before = int(QApplication::topLevelWidgets().size());
    // The first label has no owner and loses its variable when L is assigned again, so only its
    // parent keeps it. The second label has neither owner nor parent, and the form is never freed
    // by the program.
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; L: TLabel;
begin
  F := TForm.Create(nil);
  L := TLabel.Create(nil);
  L.Parent := F;
  L.Caption := 'метка';
  L := TLabel.Create(nil);
  ShowMessage(F.Controls[0].Caption);
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    EXPECT_EQ(text(r.out), text(QStringList{QStringLiteral("метка")}));
    // Compared without flushing deferred deletions, so the windows must be gone by the time run
    // returns.
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), before);
}

TEST_F(ScriptForms, ListsCheckBoxesAndMemos)
{
    const Outcome r = run(QStringLiteral(R"(
var F: TForm; M: TMemo; C: TComboBox; X: TCheckBox; Changes: Integer;
procedure Toggled(Sender: TObject);
begin
  Changes := Changes + 1;
end;
begin
  F := TForm.Create(nil);
  M := TMemo.Create(F); M.Parent := F;
  M.Lines.Add('первая');
  M.Lines.Add('вторая');
  ShowMessage(IntToStr(M.Lines.Count) + ' ' + M.Text);
  M.Text := 'а' + #13#10 + 'б' + #13#10 + 'в';
  ShowMessage(IntToStr(M.Lines.Count) + ' ' + M.Lines[2]);
  C := TComboBox.Create(F); C.Parent := F;
  C.OnChange := Toggled;
  C.Items.Add('один');
  C.Items.Add('два');
  ShowMessage(IntToStr(C.ItemIndex));
  C.ItemIndex := 1;
  ShowMessage(C.Text + ' ' + IntToStr(C.Items.Count));
  X := TCheckBox.Create(F); X.Parent := F;
  X.Caption := 'флаг';
  X.OnClick := Toggled;
  X.Checked := True;
  X.Checked := True;
  X.Checked := False;
  ShowMessage(BoolToStr(X.Checked, True) + ' ' + IntToStr(Changes) + ' ' + X.Caption);
  try
    C.ItemIndex := 5;
  except
    ShowMessage(ExceptionMessage);
  end;
  F.Free;
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    // Lines added one by one each end in a line break when read as Text. The count of 2 changes
    // comes from the check box: setting True twice notifies once, and False notifies again.
    // Setting ItemIndex from the program does not call OnChange, and adding items leaves it at -1.
    // The index 5 is refused with an error the program catches, so the run itself has none.
    EXPECT_EQ(text(r.out), text((QStringList{QStringLiteral("2 первая\r\nвторая\r\n"), QStringLiteral("3 в"), QStringLiteral("-1"),
                                  QStringLiteral("два 2"), QStringLiteral("False 2 флаг"),
                                  QStringLiteral("Индекс списка вне диапазона (5)")})));
}

TEST_F(ScriptForms, MisuseStopsWithAMessage)
{
    struct Case { const char *body; const char *message; };
    // In the first program the second Parent assignment would close a circle between the two
    // panels. The third shows the form normally before asking for it to be modal.
    const Case cases[] = {
        {"P := TPanel.Create(nil); Q := TPanel.Create(nil); Q.Parent := P; P.Parent := Q;",
         "Элемент не может быть родителем самого себя"},
        {"P := nil; P.Caption := 'x';", "Обращение к неинициализированному объекту"},
        {"F := TForm.Create(nil); F.Show; F.ShowModal;", "Нельзя сделать видимое окно модальным"},
    };
    for (const Case &c : cases) {
        const Outcome r = run(QStringLiteral("var P, Q: TPanel; F: TForm;\nbegin\n  %1\nend.").arg(QString::fromUtf8(c.body)));
        // Only the end is compared, because the position comes first and differs between the
        // programs.
        EXPECT_TRUE(r.error.endsWith(QString::fromUtf8(c.message))) << c.body << " -> " << r.error.toStdString();
    }
}

TEST_F(ScriptForms, ABackgroundScriptGetsAnErrorInsteadOfAWindow)
{
    Outcome r;
    // The whole engine lives on the worker thread. The result is read only after join, so it needs
    // no lock.
    std::thread worker([&] { r = run(QStringLiteral("var F: TForm;\nbegin\n  F := TForm.Create(nil);\nend.")); });
    worker.join();
    // Position 3:3 is the assignment on the third line, after its two leading spaces.
    EXPECT_EQ(r.error.toStdString(), "3:3: Окна доступны только скриптам главного потока программы");
}

TEST_F(ScriptForms, ApplicationAndScreen)
{
    // The expected size is read from Qt, so the test does not depend on the screen it runs on.
    const QRect g = QGuiApplication::primaryScreen()->geometry();
    const Outcome r = run(QStringLiteral(R"(
begin
  ShowMessage(IntToStr(Screen.Width) + 'x' + IntToStr(Screen.Height));
  Screen.Cursor := crHourGlass;
  ShowMessage(IntToStr(Screen.Cursor));
  Screen.Cursor := crDefault;
  ShowMessage(BoolToStr(Application.Terminated, True) + ' ' + BoolToStr(Application.ExeName <> '', True));
  Application.ProcessMessages;
end.
)"));
    EXPECT_EQ(r.error.toStdString(), "");
    EXPECT_EQ(text(r.out), text((QStringList{QStringLiteral("%1x%2").arg(g.width()).arg(g.height()), QStringLiteral("-11"),
                                  QStringLiteral("False True")})));
    // An override cursor applies to the whole application and would outlive the script, so
    // crDefault must remove it completely.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
