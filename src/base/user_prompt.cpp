/*
 * Routes every UserPrompt call to one presenter held in an atomic pointer. While that pointer is
 * null, a static fallback writes each message to the Qt log with qWarning, answering Yes/No
 * questions with false and any other message with true.
 */
#include "base/user_prompt.h"

#include <QtGlobal>

#include <atomic>

namespace tolvex {
namespace {

class LogPresenter final : public UserPromptPresenter {
  public:
    bool ask(const UserMessage &m) override {
        if (m.choice == UserMessage::YesNo) {
            qWarning("%s: %s (answered No)", qUtf8Printable(m.caption), qUtf8Printable(m.text));
            return false;
        }
        qWarning("%s: %s", qUtf8Printable(m.caption), qUtf8Printable(m.text));
        return true;
    }
    // Calls the blocking ask first, so done gets its answer before askNonModal returns.
    void askNonModal(const UserMessage &m, std::function<void(bool)> done) override {
        const bool yes = ask(m);
        if (done) done(yes);
    }
};

LogPresenter &fallback() {
    static LogPresenter p;
    return p;
}

std::atomic<UserPromptPresenter *> &current() {
    static std::atomic<UserPromptPresenter *> p{nullptr};
    return p;
}

UserPromptPresenter &presenter() {
    UserPromptPresenter *p = current().load();
    return p ? *p : fallback();
}

} // namespace

UserPromptPresenter *UserPrompt::setPresenter(UserPromptPresenter *p) {
    // exchange installs the new pointer and returns the previous one in one atomic step; nullptr
    // sends later calls back to the fallback.
    return current().exchange(p);
}

void UserPrompt::error(const QString &text, const QString &caption) {
    presenter().ask({text, caption, UserMessage::Critical, UserMessage::Ok});
}

bool UserPrompt::askYesNo(const QString &text, const QString &caption) {
    return presenter().ask({text, caption, UserMessage::Warning, UserMessage::YesNo});
}

bool UserPrompt::ask(const UserMessage &message) {
    return presenter().ask(message);
}

void UserPrompt::askNonModal(const UserMessage &message, std::function<void(bool)> done) {
    presenter().askNonModal(message, std::move(done));
}

} // namespace tolvex
