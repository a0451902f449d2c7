#include "FileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QShowEvent>
#include <QTimer>

namespace {

QString &RememberedFolder()
{
    static QString folder;
    return folder;
}

// Qt's Russian translation has no text for a folder's type; the file list would show "Folder".
// A file's type and icon are told from its name alone: Qt would read the first bytes of every file
// listed, and a file of the system (in /proc, a pipe, a device) can block that read for ever.
class FileKinds : public QFileIconProvider
{
public:
    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return QFileIconProvider::icon(Drive);
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return QStringLiteral("Диск");
        if (info.isDir())
            return QStringLiteral("Папка");
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }
};

class FileDialog : public QFileDialog
{
public:
    explicit FileDialog(QWidget *parent)
        : QFileDialog(parent)
    {
        // Outlives every dialog: the dialog's file list still asks it while being destroyed.
        static FileKinds kinds;
        setIconProvider(&kinds);
        connect(this, &QFileDialog::fileSelected, this,
                [](const QString &file) { RememberedFolder() = QFileInfo(file).absolutePath(); });
    }

    void accept() override
    {
        auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        const QFileInfo asTyped(directory().absoluteFilePath(typed));
        // Qt adds the suffix to every typed name without a dot, and may take instead a file of
        // the list that the typed name begins (the name itself hidden by the filter). A name
        // that exists as typed (a device, a README, a link to a file not made yet) is taken as
        // it is.
        if (!defaultSuffix().isEmpty() && !typed.isEmpty() && !asTyped.fileName().contains(u'.')
            && (asTyped.exists() || asTyped.isSymLink()) && !asTyped.isDir()) {
            for (auto *view : findChildren<QAbstractItemView *>()) {
                if (view->selectionModel())
                    view->selectionModel()->clearSelection();
            }
            edit->setText(typed);
            m_suffix = defaultSuffix();
            setDefaultSuffix(QString());
            // Given back once the caller has read the chosen name.
            QTimer::singleShot(0, this, [this] { RestoreSuffix(); });
        }
        QFileDialog::accept();
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        RestoreSuffix();
        if (!event->spontaneous() && !RememberedFolder().isEmpty()
            && QFileInfo(RememberedFolder()).isDir())
            setDirectory(RememberedFolder());
        QFileDialog::showEvent(event);
    }

private:
    void RestoreSuffix()
    {
        if (!m_suffix.isEmpty()) {
            setDefaultSuffix(m_suffix);
            m_suffix.clear();
        }
    }

    QString m_suffix;
};

} // namespace

QFileDialog *MakeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &suffix,
                            const QString &nameFilter)
{
    auto *dialog = new FileDialog(parent);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(suffix);
    dialog->setNameFilter(nameFilter);
    // Return pressed while the name's completion list is open can close the dialog and leave
    // the list on screen, where it swallows the next click in the program.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (const QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (QCompleter *completer = edit->completer())
                completer->popup()->hide();
        }
    });
    return dialog;
}

QString LastFileDialogFolder()
{
    return RememberedFolder();
}

void SetLastFileDialogFolder(const QString &folder)
{
    RememberedFolder() = folder;
}
