#include "AppSetup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

#include <array>
#include <csignal>

QString WindowFontFamily()
{
    // In order of closeness to the layouts' own font; Arial-metric faces fit the fixed control
    // sizes, wider ones such as DejaVu Sans cut the longer texts.
    static const std::array families = {
        QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
        QStringLiteral("Nimbus Sans"),   QStringLiteral("Nimbus Sans L"),
        QStringLiteral("FreeSans"),      QStringLiteral("DejaVu Sans Condensed"),
    };
    for (const QString &family : families) {
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

void SetUpApplication()
{
    // A write to a pipe or socket whose reader has gone fails with EPIPE, which the save shows
    // in its box, instead of ending the program and the person's unsaved work with it.
    std::signal(SIGPIPE, SIG_IGN);

    // The program's icon, for the title bar and task bar of every window it opens.
    Q_INIT_RESOURCE(AppIcons);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/inkcalc/inkcalc-48.png")));

    // The classic style draws group titles in the frame line and the controls with the bevels
    // that the fixed layouts were drawn with.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);

    // The program speaks Russian; so should Qt's own file dialogs ("Открыть", "Отмена").
    auto *translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    QFont font(WindowFontFamily());
    font.setPointSize(8);
    QApplication::setFont(font);
}
