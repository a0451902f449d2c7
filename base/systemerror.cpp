/*
 * Turns an errno value into Russian words for a message. SystemErrorText looks the number up in a
 * constant table, and where no row matches it joins the number with the C library's own
 * description. An out-of-memory error has a row without words, which sends the lookup to
 * NoMemoryText() for its text. The table is only read, so calls share no changing state.
 */
#include "systemerror.h"

#include "failure.h"

#include <cerrno>
#include <cstring>

namespace {

// One row of the table. Several numbers may carry the same words, as EACCES and EPERM do.
struct ErrorWords
{
    int error;
    // Null marks a row whose words come from NoMemoryText().
    const char *words; // UTF-8
};

// Every number that opening, reading, writing, syncing, renaming or reserving room for a file
// can give, on a local disk, a network or removable one, or a device.
constexpr ErrorWords Table[] = {
    {ENOSPC, "на диске нет свободного места"},
    {EDQUOT, "исчерпана дисковая квота пользователя"},
    {EFBIG, "файл слишком велик для этого диска"},
    {EOVERFLOW, "файл слишком велик для этого диска"},
    {EACCES, "нет прав доступа"},
    {EPERM, "нет прав доступа"},
    {EROFS, "диск доступен только для чтения"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {ENOENT, "файл или папка не существует"},
    {ENOTDIR, "часть пути к файлу — не папка"},
    {EISDIR, "это папка, а не файл"},
    {ELOOP, "в пути слишком много символических ссылок"},
    {EIO, "ошибка ввода-вывода: диск неисправен или отключён"},
    {EREMOTEIO, "ошибка ввода-вывода на удалённом диске"},
    {ENXIO, "устройство недоступно"},
    {ENODEV, "устройство недоступно"},
    {ENOMEDIUM, "в устройстве нет носителя"},
    {EBUSY, "файл занят"},
    {ETXTBSY, "файл занят"},
    {EAGAIN, "устройство сейчас не принимает данные"},
    {EMFILE, "открыто слишком много файлов"},
    {ENFILE, "открыто слишком много файлов"},
    {ENOMEM, nullptr}, // NoMemoryText()
    {EINVAL, "недопустимое имя файла"},
    {EEXIST, "файл уже существует"},
    {EXDEV, "файл нельзя перенести на другой диск"},
    {ENOTCONN, "нет связи с диском: сетевой или подключаемый диск отключён"},
    {ESTALE, "файл на сетевом диске изменён или удалён с другого компьютера"},
    {ETIMEDOUT, "сетевой диск не ответил вовремя"},
    {ECONNRESET, "связь с сетевым диском прервана"},
    {ECONNABORTED, "связь с сетевым диском прервана"},
    {ECONNREFUSED, "сетевой диск отказал в соединении"},
    {EHOSTDOWN, "компьютер с сетевым диском недоступен"},
    {EHOSTUNREACH, "компьютер с сетевым диском недоступен"},
    {ENETDOWN, "сеть недоступна"},
    {ENETUNREACH, "сеть недоступна"},
    {ENETRESET, "связь с сетевым диском прервана"},
    {ENOLINK, "связь с сетевым диском прервана"},
    {ECOMM, "связь с сетевым диском прервана"},
    {EPIPE, "получатель данных закрыл канал"},
    {EOPNOTSUPP, "этот диск не поддерживает такое действие"},
    {ENOSYS, "этот диск не поддерживает такое действие"},
    {ENOLCK, "файл нельзя заблокировать"},
    {EDEADLK, "файл заблокирован"},
    {EINTR, "действие прервано"},
    {ECANCELED, "действие отменено"},
    {EUCLEAN, "файловая система повреждена"},
    {EBADMSG, "данные на диске повреждены"},
    {EILSEQ, "недопустимые символы в имени файла"},
    {EBADF, "файл закрыт раньше времени"},
    {ENOTSOCK, "это не обычный файл"},
};

} // namespace

QString SystemErrorText(int error)
{
    // The first matching row wins, so the order matters only if two names share a value. ENOSPC
    // matches on the first row.
    for (const ErrorWords &entry : Table) {
        if (entry.error == error)
            return entry.words ? QString::fromUtf8(entry.words) : NoMemoryText();
    }
    // GNU strerror_r: thread-safe, and in the language of the person's locale.
    char buffer[256] = {};
    // The GNU form may return a static string and leave the buffer untouched, so read the returned
    // pointer, not the buffer.
    const char *own = ::strerror_r(error, buffer, sizeof buffer);
    // The system's text is in the locale's encoding, unlike the UTF-8 table. It goes in last, so a
    // percent sign in it is not taken for a placeholder.
    return QStringLiteral("системная ошибка %1: %2").arg(error).arg(QString::fromLocal8Bit(own));
}
