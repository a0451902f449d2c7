/*
 * Reads a help file from disk and shows it in one reusable top-level window. The file name and
 * directory are kept in file-wide variables, so they must be set before the help is asked for.
 * Each request reads the file again, and failures leave as FileError for the caller to handle.
 */
#include "HelpViewer.h"

#include "failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QShortcut>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Shows a help text and nothing else: it fetches no images or style sheets and follows only the
// anchors inside the text itself.
class THelpBrowser : public QTextBrowser
{
public:
    explicit THelpBrowser(QWidget *parent)
        : QTextBrowser(parent)
    {
        // With link opening off, a click only emits anchorClicked, so the handler below decides
        // alone: "#ink" scrolls, while "other.html#ink" has a path and is ignored.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
            if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
                scrollToAnchor(url.fragment());
        });
    }

    QVariant loadResource(int, const QUrl &) override { return {}; }
};

class THelpViewer : public QWidget
{
public:
    THelpViewer()
    {
        setObjectName(QStringLiteral("HelpViewer"));
        setWindowTitle(QStringLiteral("помощь"));
        Browser = new THelpBrowser(this);
        Browser->setObjectName(QStringLiteral("HelpBrowser"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Browser);
        resize(480, 420);
        // Closes like the program's dialogs do.
        auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(close, &QShortcut::activated, this, &QWidget::close);
    }

    void ShowText(const QByteArray &bytes)
    {
        // The bytes are decoded by their byte order mark or the charset named in the HTML; an
        // unsupported charset falls back to UTF-8.
        QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        if (Qt::mightBeRichText(text))
            Browser->setHtml(text);
        else
            Browser->setPlainText(text);
        Browser->moveCursor(QTextCursor::Start);
    }

private:
    THelpBrowser *Browser = nullptr;
};

QString CurrentHelpFile;
QString CurrentHelpDirectory;
// Closing only hides the window, so it is reused; the pointer clears itself when the window is
// deleted.
QPointer<THelpViewer> Viewer;

} // namespace

void SetHelpFile(const QString &fileName)
{
    CurrentHelpFile = fileName;
}

QString HelpFile()
{
    return CurrentHelpFile;
}

void SetHelpDirectory(const QString &directory)
{
    CurrentHelpDirectory = directory;
}

QString HelpDirectory()
{
    return CurrentHelpDirectory.isEmpty() ? QCoreApplication::applicationDirPath()
                                          : CurrentHelpDirectory;
}

QString HelpFilePath()
{
    // A help file name that is already absolute is returned as it is, without the directory.
    return QDir(HelpDirectory()).absoluteFilePath(CurrentHelpFile);
}

void ShowHelpContents()
{
    const QString path = HelpFilePath();
    if (CurrentHelpFile.isEmpty())
        throw FileError(path, QStringLiteral("файл помощи не задан"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself; throwing here, before the window is touched, leaves any
    // text already shown in place.
    if (file.error() != QFileDevice::NoError)
        throw FileError(path, file.errorString());

    if (!Viewer)
        Viewer = new THelpViewer;
    Viewer->ShowText(bytes);
    Viewer->show();
    Viewer->raise();
    Viewer->activateWindow();
}

void QuitHelp()
{
    // The window has no parent to free it. Deleting null does nothing, so this may be called when
    // help was never opened.
    delete Viewer.data();
}
