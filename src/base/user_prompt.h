// What code below the interface (the kdb+ subsystem, tolvexq) tells or asks
// the user: an error, or a Yes/No question, with no widget in sight. The
// program's interface library presents them as message boxes through the
// prompt service (ui/prompt.h), which registers itself here when it is
// linked in; tolvexq prints them on standard error. With no presenter,
// messages go to the Qt log and questions are answered No, so that nothing
// changes without a user who said so.
#pragma once

#include <QString>

#include <functional>

namespace tolvex {

struct UserMessage {
    // The same values as the message box's icons.
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3 };
    enum Choice { Ok, YesNo };
    QString text;
    QString caption;
    Icon icon = NoIcon;
    Choice choice = Ok;
};

// Shows what UserPrompt is asked to show.
class UserPromptPresenter {
  public:
    virtual ~UserPromptPresenter() = default;
    // Shows the message and returns once it is answered: true for Yes (and
    // for OK). Any thread may call.
    virtual bool ask(const UserMessage &message) = 0;
    // Shows the message and returns at once, leaving the rest of the program
    // usable; done receives true for Yes. Interface thread only.
    virtual void askNonModal(const UserMessage &message, std::function<void(bool yes)> done) = 0;
};

class UserPrompt {
  public:
    // Installs the presenter (not owned; it must outlive every call), or the
    // fallback for nullptr. Returns the one it replaces.
    static UserPromptPresenter *setPresenter(UserPromptPresenter *presenter);

    static void error(const QString &text, const QString &caption = QStringLiteral("Error"));
    // Yes/No with the warning icon; true for Yes.
    static bool askYesNo(const QString &text, const QString &caption);
    static bool ask(const UserMessage &message);
    static void askNonModal(const UserMessage &message, std::function<void(bool yes)> done);
};

} // namespace tolvex
