#pragma once

// An INI text kept in a stream: the header of an exchange package lives in a memory
// stream that becomes the package's "INI.INI" entry.
//
// The text is read from the start of the stream when the object is made (a stream of
// size 0 gives an empty INI) and written back by UpdateFile at the stream's current
// position, in Windows-1251 with CR LF line breaks and no byte-order mark. A text that
// starts with a byte-order mark is read in the encoding the mark names; any other text
// is Windows-1251.
//
// Floats are written in the general format with "," as decimal separator and read by
// the tolerant rule partners rely on: every character that is not a digit 0..9 counts
// as the decimal separator, so "45234.5" and "45234,5" read the same, and a sign or an
// exponent spoils the value ("-1" reads 0,1). A text that is no number gives the
// default; ReadFloat never raises.

#include "platform/os/IniFiles.h"

#include <QByteArray>
#include <QString>

class QIODevice;

class TStreamMemIniFile : public TMemIniFile
{
public:
    // Without a stream the object makes a memory stream of its own and frees it.
    explicit TStreamMemIniFile(QIODevice *Stream = nullptr);
    ~TStreamMemIniFile() override;

    QIODevice *Stream() const { return FStream; }
    bool OwnsStream() const { return FOwnsStream; }

    // Reads the whole text again from the start of the stream; the position is left at 0.
    void LoadValues();

    double ReadFloat(const QString &Section, const QString &Ident, double Default) override;
    void WriteFloat(const QString &Section, const QString &Ident, double Value) override;
    // Writes the whole text into the stream at its current position, and into the file
    // when a file name is set.
    void UpdateFile() override;
    // Writes the text to that file.
    void SaveToFile(const QString &FileName);
    // Another file name; the content stays as it is.
    void Rename(const QString &FileName);

    // The text as it is written: "[SECTION]", the Key=Value lines and an empty line
    // per section, each line ended by CR LF, in Windows-1251.
    QByteArray TextBytes() const;
    // Reading rules for header texts that arrive as bytes (an entry, a message body).
    static QString DecodeText(const QByteArray &Bytes);
    static double ParseFloat(const QString &Text, double Default);

private:
    QIODevice *FStream = nullptr;
    bool FOwnsStream = false;
};
