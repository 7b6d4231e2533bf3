#pragma once

// A page's request waits in a nested event loop, so the page stays usable and its
// button can be pressed again meanwhile. Through the guard such a press is ignored
// until the first one is done.
//
//     void LoginView::on_btnLogin_clicked() { loginPress.run([this] { ...login... }); }
class PressGuard
{
public:
    // Runs work unless a run is under way; returns false when the press was ignored.
    template <typename Work>
    bool run(Work &&work)
    {
        if (m_running)
            return false;
        m_running = true;
        work();
        m_running = false;
        return true;
    }

    bool running() const { return m_running; }

private:
    bool m_running = false;
};
