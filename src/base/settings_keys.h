// The one table of settings keys: for each key of the "Settings" group its
// C++ name, its stored name, its type, default and limits. Code names keys
// through the typed constants made from it (key::QFloatPrecision), so a
// misspelt key does not compile and each default is written here alone:
//
//   GetSettingInt(key::QFloatPrecision)
//   WriteSettingString(key::DefUser, user)
//
// INT(id, "Name", default, min, max)   a number kept within [min, max]
// BOOL(id, "Name", default)            0 or 1 ("true"/"false" read too)
// TEXT(id, "Name", default, maxLength) text cut to maxLength (0: no limit)
// COLOUR(id, "Name", default)          0x00BBGGRR
#pragma once

#include <climits>

// Default of SyncLambda, kept as a raw string so that q's quotes and semicolons need no escaping.
// The projection [; 200; 1024] leaves x open for the query, binds y to 200 and binds z to 1024.
// The query's value is cut by sublist to its first 1024 items. When -22! of that value (its
// serialized size) is over 200*1000000 = 200,000,000 bytes, the lambda signals the "Result exceeds
// 200 MB" error instead of returning the value.
#define TOLVEX_SYNC_LAMBDA                                                                                   \
    R"({r:z sublist value x;$[(y*1000000) >= -22!r; r; '"Result exceeds ",string[y]," MB, adjust or turn off wrap lambda or hold SHIFT while querying"]}[; 200; 1024])"
// Default of AsyncSendbackLambda, read right to left. First, value x runs under protected
// evaluation, so a failure becomes the text "Async error: '…". Next, -8! tries to serialize the
// result, and a result that cannot be sent is replaced by text. Then a generic null becomes "Async
// success". Finally, neg[.z.w] sends the outcome asynchronously to the handle that made the call.
#define TOLVEX_ASYNC_SENDBACK_LAMBDA                                                                         \
    R"({neg[.z.w] {$[(::)~x;"Async success";x]} {@[{-8!x;x};x;{"Async - Result can't be IPCed: '",x}]} @[value;x;{"Async error: '",x}]})"
// Defaults of HelpURL and AltHelpURL; both are far shorter than the 2048 characters those keys
// keep, and the alternative one ends in an empty query parameter.
#define TOLVEX_HELP_URL "https://code.kx.com/v2/ref/"
#define TOLVEX_ALT_HELP_URL "https://code.kx.com/v2/search2?query="
// Line ends of new scripts: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
#define TOLVEX_DEFAULT_LINE_FORMAT 0
#else
// Both choices lie inside LineFormat's limits [0, 2], so this default is never clamped when read
// back.
#define TOLVEX_DEFAULT_LINE_FORMAT 1
#endif

// clang-format off
#define TOLVEX_SETTINGS_KEYS(INT, BOOL, TEXT, COLOUR)                                  \
    /* Q Settings page */                                                              \
    INT(QFloatPrecision, "QFloatPrecision", 7, 1, 32)                                  \
    INT(QMaxTableRowsAsText, "QMaxTableRowsAsText", 10, 1, 1000)                       \
    BOOL(PostfixInts, "PostfixInts", 0)                                                \
    BOOL(UseCapability, "UseCapability", 0)                                            \
    BOOL(EnableTLS, "EnableTLS", 0)                                                    \
    BOOL(AsyncQuerying, "AsyncQuerying", 0)                                            \
    TEXT(DefUser, "DefUser", "", 64)                                                   \
    TEXT(DefPass, "DefPass", "", 64)                                                   \
    TEXT(AuthMethod, "AuthMethod", "clear text", 0)                                    \
    BOOL(QRefreshWatches, "QRefreshWatches", 1)                                        \
    BOOL(RefreshWatchOnNewOne, "RefreshWatchOnNewOne", 0)                              \
    BOOL(QUncheckWatches, "QUncheckWatches", 1)                                        \
    BOOL(QToggleWatches, "QToggleWatches", 1)                                          \
    BOOL(QRefreshNamespace, "QRefreshNamespace", 0)                                    \
    BOOL(QLoadNSOnConnect, "QLoadNSOnConnect", 0)                                      \
    BOOL(QNSHideReserved, "QNSHideReserved", 1)                                        \
    BOOL(QNSFlattenNested, "QNSFlattenNested", 0)                                      \
    BOOL(HidePureIndirects, "HidePureIndirects", 0)                                    \
    INT(NamespaceSQTimeout, "NamespaceSQTimeout", 0, 0, 600)                           \
    BOOL(QIncludeRoundtrip, "QIncludeRoundtrip", 1)                                    \
    BOOL(QConsoleAsQ, "QConsoleAsQ", 0)                                                \
    INT(QMaxConsoleQueries, "QMaxConsoleQueries", 25, INT_MIN, INT_MAX)                \
    INT(QMaxConsoleResultLength, "QMaxConsoleResultLength", 5, INT_MIN, INT_MAX)       \
    INT(QMaxHighlightResultKChars, "QMaxHighlightResultKChars", 4, INT_MIN, INT_MAX)   \
    BOOL(EscapeSlash, "EscapeSlash", 1)                                                \
    BOOL(QCopyHeaders, "QCopyHeaders", 0)                                              \
    BOOL(CopyInHTML, "CopyInHTML", 1)                                                  \
    TEXT(CSVSeparator, "CSVSeparator", ",", 1)                                         \
    BOOL(QGridShowDicts, "QGridShowDicts", 1)                                          \
    BOOL(QGridShowLists, "QGridShowLists", 1)                                          \
    BOOL(AddHashColumn, "Add#Column", 0)                                               \
    INT(QColNI, "QColNI", 0, 0, 1)                                                     \
    BOOL(NullsAreEmpty, "NullsAreEmpty", 0)                                            \
    BOOL(NumberLocaleFormat, "NumberLocaleFormat", 0)                                  \
    INT(QCellCharsLimit, "QCellCharsLimit", 150, INT_MIN, INT_MAX)                     \
    INT(QMaxHistoryResults, "QMaxHistoryResults", 3, 1, 100)                           \
    INT(MaxDrawPoints, "MaxDrawPoints", 0, INT_MIN, INT_MAX)                           \
    BOOL(DontKClose, "DontKClose", 0)                                                  \
    TEXT(QueryPrefix, "QueryPrefix", "(neg .z.w)[", 0)                                 \
    TEXT(QueryPostfix, "QueryPostfix", "];", 0)                                        \
    /* Editor page */                                                                  \
    BOOL(SyntaxHighlightingDef, "SyntaxHighlightingDef", 1)                            \
    BOOL(LineWrappingDef, "LineWrappingDef", 1)                                        \
    INT(SpacesInTab, "SpacesInTab", 4, INT_MIN, INT_MAX)                               \
    BOOL(CompleteOnDots, "CompleteOnDots", 0)                                          \
    BOOL(LogQueries, "LogQueries", 1)                                                  \
    BOOL(SwitchConnections, "SwitchConnections", 0)                                    \
    BOOL(ExecuteAll, "ExecuteAll", 1)                                                  \
    BOOL(CheckFS, "CheckFS", 0)                                                        \
    BOOL(WordHighlight, "WordHighlight", 0)                                            \
    INT(TypingDelayMS, "TypingDelayMS", 250, INT_MIN, INT_MAX)                         \
    INT(LineFormat, "LineFormat", TOLVEX_DEFAULT_LINE_FORMAT, 0, 2)                    \
    TEXT(CriticalMasks, "CriticalMasks", "", 255)                                      \
    COLOUR(CriticalBackground, "CriticalBackground", 13158655)                         \
    BOOL(WrapSyncQueries, "WrapSyncQueries", 0)                                        \
    TEXT(SyncLambda, "SyncLambda", TOLVEX_SYNC_LAMBDA, 0)                              \
    TEXT(AsyncSendbackLambda, "AsyncSendbackLambda", TOLVEX_ASYNC_SENDBACK_LAMBDA, 0)  \
    TEXT(HelpURL, "HelpURL", TOLVEX_HELP_URL, 2048)                                    \
    TEXT(AltHelpURL, "AltHelpURL", TOLVEX_ALT_HELP_URL, 2048)                          \
    TEXT(SyncQueryPrefix, "SyncQueryPrefix", "", 0)                                    \
    TEXT(SyncQueryPostfix, "SyncQueryPostfix", "", 0)                                  \
    /* Other keys of the group */                                                      \
    INT(ConnectTimeoutSec, "ConnectTimeoutSec", 5, INT_MIN, INT_MAX)                   \
    BOOL(ConnectAfterSaving, "ConnectAfterSaving", 1)                                  \
    INT(ApplicationLook, "ApplicationLook", 210, 205, 219)                             \
    INT(ChartY0, "ChartY0", 0, INT_MIN, INT_MAX)                                       \
    TEXT(LastTreePath, "LastTreePath", "", 0)                                          \
    BOOL(KeywordsAreBold, "KeywordsAreBold", 1)                                        \
    INT(ServersAtOnce, "ServersAtOnce", 8, 1, 64)

// Binary values of the group: the window layout and the quick-connect list.
#define TOLVEX_SETTINGS_BINARY_KEYS(BINARY)                                            \
    BINARY(MainFrameState, "MainFrameState")                                           \
    BINARY(MainFrameGeometry, "MainFrameGeometry")                                     \
    BINARY(QuickConnectList, "QuickConnectList")
// clang-format on

namespace tolvex {
namespace settings {

// One enumerator per entry of the key table, in table order. The same macro stands for all four
// kinds, so numbers, flags, texts and colours share one numbering, and Count is the number of
// entries. keys()[int(index)] depends on this being the table order that keys() keeps.
enum class KeyIndex : int {
// The variadic tail swallows the defaults and limits, so one macro fits INT's five arguments,
// TEXT's four and the three of BOOL and COLOUR.
#define TOLVEX_KEY_INDEX(id, ...) id,
    TOLVEX_SETTINGS_KEYS(TOLVEX_KEY_INDEX, TOLVEX_KEY_INDEX, TOLVEX_KEY_INDEX, TOLVEX_KEY_INDEX)
#undef TOLVEX_KEY_INDEX
        Count
};

// A key whose value is a number (Int, Bool, Colour).
struct IntKey {
    // Position of the key's entry in keys(), given by the enumerator of the same id.
    KeyIndex index;
    // Stored name in the group, which may differ from the C++ name: AddHashColumn is stored as
    // "Add#Column". settings::is compares a written name against this field.
    const char *name;
};
// A key whose value is text.
struct TextKey {
    // Same layout as IntKey but a distinct type, so a text key cannot be passed where a number is
    // read; the template overloads in settings.h stop such a call at compile time.
    KeyIndex index;
    const char *name;
};
// A binary value (layouts, lists); no default, empty when missing.
struct BinaryKey {
    // Only a stored name: binary keys come from their own list outside TOLVEX_SETTINGS_KEYS, so
    // they have no KeyIndex and no entry in keys().
    const char *name;
};

} // namespace settings

namespace key {
// Each constant pairs the enumerator of the same id with the stored name; the enumerator is
// qualified, so key::X and KeyIndex::X do not clash. Being inline constexpr, each constant has one
// definition shared by every file that includes this header.
#define TOLVEX_INT_KEY(id, name, ...) inline constexpr settings::IntKey id{settings::KeyIndex::id, name};
#define TOLVEX_TEXT_KEY(id, name, ...) inline constexpr settings::TextKey id{settings::KeyIndex::id, name};
// BOOL and COLOUR entries also become IntKey, so flags and colours are read with GetSettingInt;
// only TEXT entries become TextKey. Example: key::EnableTLS is IntKey{KeyIndex::EnableTLS,
// "EnableTLS"}.
TOLVEX_SETTINGS_KEYS(TOLVEX_INT_KEY, TOLVEX_INT_KEY, TOLVEX_TEXT_KEY, TOLVEX_INT_KEY)
#undef TOLVEX_INT_KEY
#undef TOLVEX_TEXT_KEY
#define TOLVEX_BINARY_KEY(id, name) inline constexpr settings::BinaryKey id{name};
TOLVEX_SETTINGS_BINARY_KEYS(TOLVEX_BINARY_KEY)
#undef TOLVEX_BINARY_KEY
} // namespace key

} // namespace tolvex
