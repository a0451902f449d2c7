#pragma once

#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>

class QWidget;

// Keeps a window covering the screen's work area, its frame included, at a fixed size. A window
// manager tells the frame only after the first showing, and while it frames the window its
// reports can lag: an old size read against the new frame gives a frame hundreds of pixels wide,
// and the window would be fitted to a corner of the screen. So the fit is checked again at every
// change of size or place until the frame is known and the size is right; the place is only set
// again with a new frame, as the window may be moved. A window manager that never grants the
// size is given up on after a few tries.
class WorkAreaFit : public QObject
{
public:
    // `fitted` is told after each fit, for what the window places by its size.
    WorkAreaFit(QWidget *window, std::function<void()> fitted);

    // Fits the window to the work area now; at its showing, the tries start again.
    void Fit();
    void FitOnShowing();
    // At a change of the window's size or place: fits it again when it has come out wrong.
    void Check();

private:
    QWidget *m_window;
    std::function<void()> m_fitted;
    QSize m_frame; // the window frame the size was last fitted with
    bool m_fitting = false; // the window's reports of this fit are not checked
    int m_refits = 0; // fits since the showing, after the first
    QTimer m_check; // looks at the fit again once the window manager has answered a fit
};
