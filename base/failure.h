#pragma once

#include <QString>
#include <stdexcept>

// A failure of the program: every action that cannot go on raises one of these. The message is
// for the person at the machine, so it is written in their language.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
    QString message() const { return QString::fromUtf8(what()); }
};

// A text that is not a number.
class ConvertError : public Failure
{
public:
    using Failure::Failure;
};

class DivisionByZero : public Failure
{
public:
    DivisionByZero();
};

// 0 / 0 and the like.
class InvalidOperation : public Failure
{
public:
    InvalidOperation();
};

// A result too large for a 64-bit float.
class Overflow : public Failure
{
public:
    Overflow();
};

// A file that cannot be read or written; the message names the file and the reason.
class FileError : public Failure
{
public:
    FileError(const QString &fileName, const QString &reason);
};

// The program's words for lack of memory, wherever it is met: "не хватает памяти", after what
// it was for ("для рисунка не хватает памяти") or, opening a sentence, capitalised.
QString NoMemoryText();
QString NoMemorySentence(const QString &rest);
