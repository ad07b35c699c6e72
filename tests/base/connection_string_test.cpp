// Connection strings: how they split into host, port and credentials, the
// short forms users type, and masking the password for display.
#include "base/connection_string.h"

#include <gtest/gtest.h>

using namespace tolvex;

TEST(ConnectionString, Parse) {
    struct Case {
        const char *text;
        const char *host;
        int port;
        const char *credentials;
    };
    const Case cases[] = {
        {"`:h:5001:user:pass", "h", 5001, "user:pass"},
        {"`:h:5001:user:pa:ss", "h", 5001, "user:pa:ss"}, // a colon in the password stays
        {"`:h:5001", "h", 5001, ""},
        {"`:h:5001::", "h", 5001, ":"},
        {"`:h:5001:", "h", 5001, ""},
        {"`:h", "h", 0, ""},
        {"h:5001", "h", 5001, ""},
        {":h:5001", ":h", 5001, ""}, // not normalised: the host keeps its colon
        {"`h:5001", "h", 5001, ""},
        {"`::5001", "", 5001, ""},
        {"`::5001:u:p", "", 5001, "u:p"},
        {"`:h::u:p", "h", 0, "u:p"},    // port 0 form of the connection dialog
        {"`:h:abc:u:p", "h", 0, "u:p"}, // not a number
        {"`:h:50x1:u", "h", 50, "u"},   // leading digits
        {"`:h:5001:::x", "h", 5001, "::x"},
        {"``h``:5001", "h", 5001, ""}, // stray backticks
        {"`:`h`:5001", "h", 5001, ""},
        {"h", "h", 0, ""},
        {"", "", 0, ""},
        {"`", "", 0, ""},
        {"`:", "", 0, ""},
        {"`:h:99999999999:u", "h", 2147483647, "u"}, // no such port: fails to connect
        {"`:h:5001:plugin?alice", "h", 5001, "plugin?alice"},
    };
    for (const Case &c : cases) {
        const ConnectionParts p = ParseConnectionString(QString::fromUtf8(c.text));
        EXPECT_EQ(p.host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.credentials, QString::fromUtf8(c.credentials)) << c.text;
    }
}

TEST(ConnectionString, Normalise) {
    EXPECT_EQ(NormaliseConnectionString("host:5001"), "`:host:5001");
    EXPECT_EQ(NormaliseConnectionString("`host:5001"), "`:host:5001");
    EXPECT_EQ(NormaliseConnectionString("`:host:5001"), "`:host:5001");
    EXPECT_EQ(NormaliseConnectionString(":host:5001"), "`:host:5001");
    EXPECT_EQ(NormaliseConnectionString(""), "");
    EXPECT_EQ(NormaliseConnectionString("`"), "`");
    EXPECT_EQ(NormaliseConnectionString("h"), "`:h");
}

TEST(ConnectionString, MaskPasswordHidesOnlyThePassword) {
    struct Case {
        const char *text;
        const char *masked;
    };
    const Case cases[] = {
        {"`:h:5001:user:secret", "`:h:5001:user:***"},
        {"`:h:5001:user:se:cr:et", "`:h:5001:user:***"},
        {"`::5001:user:secret", "`::5001:user:***"},
        {"`:h::user:secret", "`:h::user:***"},
        {"h:5001:user:secret", "h:5001:user:***"},
        {"`:h:5001:user", "`:h:5001:user"},
        {"`:h:5001::", "`:h:5001::"},
        {"`:h:5001:", "`:h:5001:"},
        {"`:h:5001", "`:h:5001"},
        {"`:h", "`:h"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaskPassword(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked)) << c.text;
    // Never shows any part of a password, whatever it holds.
    for (const char *pw : {"a", "p:w", "`x`", ":"}) {
        const QString masked = MaskPassword(QStringLiteral("`:h:1:u:") + pw);
        EXPECT_EQ(masked, "`:h:1:u:***") << pw;
    }
}
