#pragma once

// TFileSink: a device that writes the bytes of a download straight into a
// file, without a buffer of its own. A write the system refuses (a full disk,
// a quota, a file size limit) fails at once, and errorString() says why in
// Russian, naming the file: "не удалось записать файл "<name>": на диске нет
// свободного места". Closing is checked too, so no late failure is lost.

#include <QIODevice>
#include <QString>

namespace kw::inet {

class TFileSink : public QIODevice
{
    Q_OBJECT
public:
    explicit TFileSink(const QString &FileName, QObject *Parent = nullptr);
    ~TFileSink() override;

    // Opens the file for writing, created when missing: emptied, or with Append
    // kept and written at its end. False with errorString().
    bool openFor(bool Append);
    // Closes the file; false with errorString() when the system refused.
    bool finish();

    QString fileName() const { return FFileName; }
    // The system's error number of the last failure (0: none).
    int systemError() const { return FError; }

    bool isSequential() const override { return true; }
    qint64 size() const override;
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void failWith(const QString &what, int error);

    QString FFileName;
    int FFd = -1;
    int FError = 0;
};

}  // namespace kw::inet
