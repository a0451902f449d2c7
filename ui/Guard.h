#pragma once

#include <exception>
#include <utility>

// The handler of last resort: shows a failure that no handler caught in an error box with its
// message, and the program goes on.
void ShowFailure(const std::exception &failure);
void ShowUnknownFailure();

// Runs a handler so that no exception crosses Qt's event loop.
template<class Handler>
void RunGuarded(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &failure) {
        ShowFailure(failure);
    } catch (...) {
        ShowUnknownFailure();
    }
}

// Every handler is connected through this: connect(button, &QPushButton::clicked, this,
// Guarded([this] { Button7Click(); }));
template<class Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)]() mutable { RunGuarded(handler); };
}
