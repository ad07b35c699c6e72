// A test authentication plug-in, method "errauth", whose credential service
// is down: it answers with an "ERROR:" text.
#include <cstring>

#if defined(_WIN32)
#define AUTH_EXPORT extern "C" __declspec(dllexport)
#else
#define AUTH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

AUTH_EXPORT const char16_t *GetAuthMethodName() {
    return u"errauth";
}

AUTH_EXPORT int GetCredentialString(const char16_t *, char16_t *output, int size) {
    static const char16_t text[] = u"ERROR: token service down";
    const int n = static_cast<int>(sizeof text / sizeof text[0]) - 1;
    if (size > n) std::memcpy(output, text, sizeof text);
    return n;
}
