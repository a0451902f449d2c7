#include "reportfile.h"

#include "failure.h"
#include "savefile.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char Codec[] = "windows-1251";

// The first character of the line that Windows-1251 has no byte for, described for the user.
QString UnencodableCharacter(const QString &line)
{
    for (qsizetype i = 0; i < line.size();) {
        const qsizetype length = line[i].isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        const QString character = line.mid(i, length);
        QStringEncoder encoder(Codec);
        QStringDecoder decoder(Codec);
        if (decoder.decode(encoder.encode(character)) != character) {
            const QString code = QString::number(character.toUcs4().value(0), 16)
                                     .toUpper()
                                     .rightJustified(4, u'0');
            return QStringLiteral("«%1» (U+%2)").arg(character, code);
        }
        i += length;
    }
    return {};
}

// The lines as the file holds them. The encoder would put a substitute byte (or a look-alike
// letter) in place of a character it cannot write, so every line must read back as it was.
QByteArray EncodeLines(const QString &fileName, const QStringList &lines)
{
    QStringEncoder encoder(Codec, QStringConverter::Flag::Stateless);
    QStringDecoder decoder(Codec, QStringConverter::Flag::Stateless);
    if (!encoder.isValid() || !decoder.isValid())
        throw FileError(fileName,
                        QStringLiteral("сохранить не удалось: кодировка Windows-1251 недоступна"));
    QByteArray bytes;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString &line = lines[n];
        const QByteArray encoded = encoder.encode(line);
        if (decoder.decode(encoded) != line) {
            throw FileError(
                fileName,
                QStringLiteral("сохранить не удалось: символ %1 в строке %2 нельзя записать в "
                               "кодировке Windows-1251")
                    .arg(UnencodableCharacter(line))
                    .arg(n + 1));
        }
        bytes += encoded;
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace

void WriteReportFile(const QString &fileName, const QStringList &lines)
{
    const QByteArray bytes = EncodeLines(fileName, lines);
    SaveContent content;
    content.expectedSize = bytes.size();
    content.write = [&bytes](QIODevice &device) {
        device.write(bytes);
        return QString();
    };
    SaveFile(fileName, content);
}
