// UserPrompt: what the layers below the interface ask reaches the installed
// presenter whole, and without one nothing is changed on the user's behalf.
#include "base/user_prompt.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvex;

namespace {

// Test presenter that records every message it receives, in order, and gives the same preset
// answer to modal and non-modal questions alike; it calls the non-modal callback before
// askNonModal returns, so the test can check the answer at once.
struct Recording final : UserPromptPresenter {
    std::vector<UserMessage> asked;
    bool answer = true;
    bool ask(const UserMessage &m) override {
        asked.push_back(m);
        return answer;
    }
    void askNonModal(const UserMessage &m, std::function<void(bool)> done) override {
        asked.push_back(m);
        done(answer);
    }
};

} // namespace

TEST(UserPrompt, PresenterSeesEveryMessageAndGivesTheAnswer) {
    Recording r;
    // setPresenter returns the presenter it replaces; the test keeps it so the global presenter
    // can be put back for later tests.
    UserPromptPresenter *before = UserPrompt::setPresenter(&r);
    r.answer = false;
    EXPECT_FALSE(UserPrompt::askYesNo("Turn TLS on?", "Warning"));
    UserPrompt::error("Can't load");
    bool yes = false;
    r.answer = true;
    UserPrompt::askNonModal({"End?", "Guard", UserMessage::Critical, UserMessage::YesNo},
                            [&](bool y) { yes = y; });
    EXPECT_TRUE(yes);
    // Restoring before the ASSERT below keeps the global presenter reset even if that assertion
    // ends the test early; the returned value proves r was the one installed.
    EXPECT_EQ(UserPrompt::setPresenter(before), &r);

    ASSERT_EQ(r.asked.size(), 3u);
    EXPECT_EQ(r.asked[0].text, "Turn TLS on?");
    EXPECT_EQ(r.asked[0].caption, "Warning");
    EXPECT_EQ(r.asked[0].icon, UserMessage::Warning);
    EXPECT_EQ(r.asked[0].choice, UserMessage::YesNo);
    // error() is called with text only, so the caption, icon and choice checked here are the ones
    // UserPrompt fills in.
    EXPECT_EQ(r.asked[1].caption, "Error");
    EXPECT_EQ(r.asked[1].icon, UserMessage::Critical);
    EXPECT_EQ(r.asked[1].choice, UserMessage::Ok);
    EXPECT_EQ(r.asked[2].caption, "Guard");
}

TEST(UserPrompt, WithoutAPresenterQuestionsAreAnsweredNo) {
    UserPromptPresenter *before = UserPrompt::setPresenter(nullptr);
    EXPECT_FALSE(UserPrompt::askYesNo("Abort the running query?", "Warning"));
    bool called = false, yes = true;
    // Even with no presenter, the callback must be called, with false, so a caller waiting on it
    // is not left hanging.
    UserPrompt::askNonModal({"End?", "Guard", UserMessage::Critical, UserMessage::YesNo}, [&](bool y) {
        called = true;
        yes = y;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(yes);
    UserPrompt::error("nobody to show it to"); // goes to the log, returns
    UserPrompt::setPresenter(before);
}
