// A window for the key-stroke tests: "Проверка клавиш" with one line edit. When
// shown it writes "ready" to <file>.ready; each Enter writes the edit's text to
// <file>.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Проверка клавиш"));
    auto *edit = new QLineEdit(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    QObject::connect(edit, &QLineEdit::returnPressed, [&] {
        QFile f(out);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(edit->text().toUtf8());
    });
    window.resize(300, 80);
    window.show();
    edit->setFocus();
    QTimer::singleShot(200, [&] {
        QFile f(out + QStringLiteral(".ready"));
        if (f.open(QIODevice::WriteOnly))
            f.write("ready");
    });
    return app.exec();
}
