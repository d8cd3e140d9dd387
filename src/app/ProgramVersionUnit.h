#pragma once

// The program's version as the build set it, and the date of its file.
//
// Every build carries its version inside the program file as a mark: a zero
// byte, "KAVIT-WHS-VERSION=", the version ("0.1.0.7": the project's version and
// the build number, KW_BUILD_NUMBER of the build) and a zero byte. The update
// reads it from the bytes of a signed copy, so the version compared is the one
// the signature covers.

#include <QByteArray>
#include <QString>

#include <optional>

// "0.1.0.0" (the version of the build); empty when the build set none.
QString ProgramVersion();
// The date of the program file in the short date format; empty when unknown.
QString ProgramFileDate();

// The version a program file's bytes carry in their mark; empty when there is
// none (a file of an older build, or no program at all).
QString ProgramVersionOf(const QByteArray &Program);
// The same for the file at Path; empty when it cannot be read or has no mark.
QString ProgramFileVersion(const QString &Path);
// Compares two versions part by part as numbers ("0.1.10" > "0.1.9", a missing
// part counts as 0): negative, 0 or positive; nothing when either is not made of
// numbers and dots.
std::optional<int> CompareProgramVersions(const QString &A, const QString &B);
