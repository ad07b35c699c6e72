// Function values as source text: lambdas by their source, projections,
// compositions and derived functions by their parts, never FormatK's
// "!TYPE:100!" marker.
#include "kdb/function_text.h"

#include "kdb/format_k.h"
#include "kdb/render_settings.h"

#include <gtest/gtest.h>

using namespace kdb;
using tolvex::FunctionText;

namespace {

// Builds a KLambda whose second item holds the source text; the cases expect that text back
// verbatim, so backslashes and quotes inside it come out unchanged.
K lambda(const char *source) {
    K f = kfn(KLambda, 2);
    kK(f)[0] = ks("");
    kK(f)[1] = kp(source);
    return f;
}

// Builds a function value of the given type from the listed items in order, with its count taken
// from the list, so a projection's arguments are whatever items follow the function.
K parts(int type, std::initializer_list<K> items) {
    K f = kfn(type, static_cast<int>(items.size()));
    int i = 0;
    for (K x : items) kK(f)[i++] = x;
    return f;
}

// what labels a failing case, value is rendered and then freed, and text is the expected source.
struct Case {
    const char *what;
    K value;
    const char *text;
};

} // namespace

TEST(FunctionText, RendersFunctionsAsSource) {
    // Pins the default render settings for this test's scope, so the expected texts do not depend
    // on settings made elsewhere.
    tolvex::ScopedRenderSettings rs(tolvex::RenderSettings{});
    const Case cases[] = {
        {"lambda", lambda("{[x;y] x+y}"), "{[x;y] x+y}"},
        {"k lambda", lambda("k){x+y}"), "k){x+y}"},
        {"lambda with backslash and quote", lambda("{x,\"\\\\\"}"), "{x,\"\\\\\"}"},
        {"projection with an elided argument", parts(KProjection, {lambda("{x+y}"), kj(1), kprim(KUnary, 0)}),
         "{x+y}[1j;]"},
        {"projection of a primitive", parts(KProjection, {kprim(KBinary, 1), kj(2)}), "+[2j]"},
        {"enlist projection", parts(KProjection, {kprim(KUnary, 41), kj(1), kprim(KUnary, 0)}),
         "enlist(1j;)"},
        {"composition", parts(KComposition, {kprim(KUnary, 2), lambda("{x*2}")}), "-{x*2}"},
        {"each of a lambda", parts(KEach, {lambda("{x+1}")}), "{x+1}'"},
        {"over", parts(KOver, {lambda("{x+y}")}), "{x+y}/"},
        {"scan", parts(KScan, {kprim(KBinary, 1)}), "+\\"},
        {"each-prior", parts(KEachPrior, {lambda("{x-y}")}), "{x-y}':"},
        {"each-right", parts(KEachRight, {lambda("{x,y}")}), "{x,y}/:"},
        {"each-left", parts(KEachLeft, {lambda("{x,y}")}), "{x,y}\\:"},
        {"each of a projection", parts(KEach, {parts(KProjection, {lambda("{x+y}"), kj(1)})}), "{x+y}[1j]'"},
        {"not a function", kj(5), "5j"},
        {"string", kp("abc"), "\"abc\""},
    };
    // Each value is rendered twice, once against the exact text and once to rule out FormatK's
    // marker, and only then freed.
    for (const Case &c : cases) {
        EXPECT_EQ(FunctionText(c.value), QString::fromUtf8(c.text)) << c.what;
        EXPECT_FALSE(FunctionText(c.value).contains(QLatin1String("!TYPE"))) << c.what;
        r0(c.value);
    }
    EXPECT_EQ(FunctionText(nullptr), QString());
}

TEST(FunctionText, SurvivesDeepNesting) {
    K f = lambda("{x}");
    // Each pass wraps the previous value, giving 2000 levels; the check expects rendering to stop
    // with the depth marker instead of going through every level.
    for (int i = 0; i < 2000; ++i) f = parts(KEach, {f});
    const QString t = FunctionText(f);
    EXPECT_TRUE(t.contains(QLatin1String("!Too Deep>1000!")));
    r0(f);
}
