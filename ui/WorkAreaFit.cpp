#include "WorkAreaFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <utility>

namespace {

constexpr int MostRefits = 8;

} // namespace

WorkAreaFit::WorkAreaFit(QWidget *window, std::function<void()> fitted)
    : QObject(window)
    , m_window(window)
    , m_fitted(std::move(fitted))
{
    m_check.setSingleShot(true);
    m_check.setInterval(200);
    connect(&m_check, &QTimer::timeout, this, &WorkAreaFit::Check);
}

void WorkAreaFit::FitOnShowing()
{
    m_refits = 0;
    Fit();
}

void WorkAreaFit::Fit()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame is known once the window has been shown; until then it counts as none.
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    m_frame = frame;
    // Setting the size and place reports back to Check; those reports are of this fit.
    m_fitting = true;
    m_window->setFixedSize(area.size() - frame);
    m_window->move(area.topLeft());
    m_fitting = false;
    if (m_fitted)
        m_fitted();
    // The answer to this fit may change nothing the window is told of (a size it already has),
    // so it is not left to the next report alone.
    if (m_window->isVisible())
        m_check.start();
}

void WorkAreaFit::Check()
{
    if (!m_window->isVisible() || m_fitting || m_refits >= MostRefits)
        return;
    const QSize frame = m_window->frameGeometry().size() - m_window->size();
    const QSize fitted = QGuiApplication::primaryScreen()->availableGeometry().size() - frame;
    if (frame == m_frame && m_window->size() == fitted)
        return;
    ++m_refits;
    Fit();
}
