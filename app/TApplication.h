#pragma once
// The application object of the program: a title, a main form that is never
// shown, and a message loop. There is no window system here, so the loop has
// nothing to dispatch: it returns once the application has been told to end.
#include <string>

class TApplication {
public:
    void Initialize() { terminated_ = false; }
    const std::string& Title() const { return title_; }
    void SetTitle(std::string v) { title_ = std::move(v); }
    bool ShowMainForm() const { return showMainForm_; }
    void SetShowMainForm(bool v) { showMainForm_ = v; }
    // Closing the main form calls this.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Returns at once when Terminate has been called; with no window system
    // there are no messages to wait for, so it also returns otherwise.
    void Run() {}

private:
    std::string title_;
    bool showMainForm_ = true;
    bool terminated_ = false;
};
