/*
 * Supplies the fixed Russian wording of the failures below, so that code catching a Failure can
 * show message() as it stands.
 */
#include "failure.h"

#include <QDir>

DivisionByZero::DivisionByZero()
    : Failure(QStringLiteral("Деление на ноль"))
{ }

InvalidOperation::InvalidOperation()
    : Failure(QStringLiteral("Недопустимая операция с плавающей точкой (0 / 0)"))
{ }

Overflow::Overflow()
    : Failure(QStringLiteral("Переполнение: число слишком велико"))
{ }

FileError::FileError(const QString &fileName, const QString &reason)
    : Failure(QStringLiteral("Файл \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason))
{ }

QString NoMemoryText()
{
    return QStringLiteral("не хватает памяти");
}

QString NoMemorySentence(const QString &rest)
{
    // The fixed words come first, so text[0] exists even when rest is empty.
    QString text = NoMemoryText() + rest;
    text[0] = text[0].toUpper();
    return text;
}
